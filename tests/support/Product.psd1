# What the product writes on a Windows machine, as the PowerShell tests and the
# Windows kit name it: the two CPS classes it takes over, its registry keys and
# its folders. Release identity (title, version, digests) stays in
# build/settings.conf; this file holds the names that do not change per release.
# A data file, so that Windows PowerShell 5.1 reads it with
# Import-PowerShellDataFile and nothing in it runs.
@{
    # The two Motorola classes CPS creates; Setting names the digest in settings.conf.
    Classes = @(
        @{ File = 'VComESbp.dll'; Label = 'ESBEP'; CLSID = '{DC2FBCF5-6B34-11D1-802D-0060B03C8AFF}'; Setting = 'VCOMESBP_SHA256' }
        @{ File = 'VComSbep.dll'; Label = 'SBEP'; CLSID = '{CD8D04DC-E675-11D0-8013-0060B03C8AFF}'; Setting = 'VCOMSBEP_SHA256' }
    )
    # Below HKLM, 64-bit view. The class keys there are the 32-bit registrations CPS reads.
    ClassRoot = 'SOFTWARE\Classes\WOW6432Node\CLSID'
    UninstallKey = 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarlune'
    # Folders, each below the environment folder that its key names.
    InstallFolder = 'Morvask\Harlune Bridge'          # below ProgramFiles(x86)
    DataFolder = 'Morvask\Harlune Bridge'             # below ProgramData
    BridgeLogFolder = 'Morvask\Harlune Bridge'        # below LOCALAPPDATA
    CpsFolder = 'Motorola\Professional GP300 GM300 CPS\R03.11.16_EN'   # below ProgramFiles(x86)
    # A manual prototype installation that the installer recognises and takes over.
    PrototypeFolder = 'C:\MorvaskOps\harlune'
    # Files the product writes.
    Bridge = 'HARLUNE.dll'
    Payload = @('HARLUNE.dll', 'install.ps1', 'Documentation.html')
    Manifest = 'installation.json'
    InstallLog = 'installation.log'
    BridgeLog = 'bridge.log'
}
