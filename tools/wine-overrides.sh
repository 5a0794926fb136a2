# The DLL overrides of the wine runs here, sourced by the prefix scripts and read
# by tests/CMakeLists.txt. Wine's HID and USB bus drivers poll for devices all
# the time, a few per cent of a core for each prefix while it is up (more where
# wine's 32-bit side runs emulated); no test uses them, so no prefix loads them.
# Without wine-mono and Gecko besides.
HARLUNE_WINE_BUS_OVERRIDES="winebus.sys,wineusb.sys=d"
HARLUNE_WINE_OVERRIDES="mscoree,mshtml=;$HARLUNE_WINE_BUS_OVERRIDES"
