# The whole product, end to end, on one Windows machine: the test build of the
# setup program, the real installer script it carries, the registry and files it
# writes, and a CPS stand-in that finds the bridge through the COM registration
# and reads a simulated radio through it.
#
#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File Invoke-SystemTest.ps1
#       [-ComPort COM7] [-Results results.tsv] [-Keep]
#
# Runs from its bundle folder (harlune-setup-test.exe, its payload folder,
# VComESbp.dll, VComSbep.dll, gp300.exe, settings.conf, radio.json) in an
# administrator console, in Windows PowerShell 5.1 or later, on a disposable
# machine. It refuses, changing nothing, a machine that has CPS, Motorola
# libraries or class registrations of its own, or an installation of the product
# or what one leaves behind. Otherwise it takes an inventory of every registry key
# and file it may touch, lays out a stand-in Motorola world (the two stand-in
# libraries in %WINDIR%\SysWOW64 with their 32-bit class registrations, gp300.exe
# in the CPS folder) and runs seven scenarios. Afterwards, also when a scenario
# failed or the run was stopped with Ctrl+C, it uninstalls the product if it is
# still installed, removes everything the run laid out or caused, and compares
# the machine with the inventory; -Keep leaves everything in place for inspection.
#
# With -ComPort the CPS stand-in reads the radio on that port, whose far end must
# be the simulated radio (radiosim.py with radio.json); without it, the stand-in
# stops after the device's version request, and the titles say so.
#
# Every wait has a time limit. At the limit, or when a box appears in a run that
# must show none, the scenario fails naming what it waited for and the windows
# open, and the programs it waited for are ended.
#
# One line per scenario on standard output; the results file (UTF-8, tab-separated)
# holds the platform, one record per scenario and the machine record, and is
# written also when the run fails or is stopped. Exit codes:
#   0  every scenario passed and the machine was given back (or kept with -Keep)
#   1  a scenario failed, or the machine differs from its inventory afterwards
#   2  the machine was refused; nothing was changed
#
# An argument that the driver does not know, a misspelled switch among them, is
# refused before anything runs.
#
# For the tests of this driver only: -WaitSeconds N sets every time limit to N
# seconds; -ProbeWaits runs, in place of the scenarios and without touching the
# machine, a PowerShell that shows a box nobody answers, once waited for as a
# quiet run and once as an interactive one, and a program left running when its
# scenario fails; -BreakWindowHelpers compiles the window helpers from a source
# with a fault, as a machine whose Add-Type cannot compile them would.
[CmdletBinding()]
param(
    [string]$ComPort = '',
    [string]$Results = '',
    [switch]$Keep,
    [int]$WaitSeconds = 0,
    [switch]$ProbeWaits,
    [switch]$BreakWindowHelpers
)

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

# ---- the machine as the product sees it ---------------------------------------

function Read-Settings([string]$Path) {
    $settings = @{}
    foreach ($line in [System.IO.File]::ReadAllLines($Path)) {
        if ($line -match '^([A-Z0-9_]+)=(.*)$') { $settings[$Matches[1]] = $Matches[2] }
    }
    return $settings
}

$Bundle = $PSScriptRoot
$DriverFile = $PSCommandPath
# Set here rather than as the parameter's default: Windows PowerShell 5.1 does not
# always fill $PSScriptRoot for a default of an advanced script's parameter.
if (-not $Results) { $Results = Join-Path $Bundle 'results.tsv' }
$Settings = Read-Settings (Join-Path $Bundle 'settings.conf')
$Setup = Join-Path $Bundle 'harlune-setup-test.exe'
$PayloadFolder = Join-Path $Bundle 'payload'
$PayloadNames = @('HARLUNE.dll', 'install.ps1', 'Documentation.html')
$Title = $Settings['PRODUCT_TITLE']
$Version = $Settings['PRODUCT_VERSION']
$Classes = @(
    @{ File = 'VComESbp.dll'; Label = 'ESBEP'; CLSID = '{DC2FBCF5-6B34-11D1-802D-0060B03C8AFF}' },
    @{ File = 'VComSbep.dll'; Label = 'SBEP'; CLSID = '{CD8D04DC-E675-11D0-8013-0060B03C8AFF}' }
)
# Registry paths below HKLM in its 64-bit view; the class keys there are the
# 32-bit class registrations that CPS reads.
$ClassRoot = 'SOFTWARE\Classes\WOW6432Node\CLSID\'
$UninstallKey = 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvaskHarlune'

$MotorolaRoot = Join-Path ${env:ProgramFiles(x86)} 'Motorola'
$CpsParent = Join-Path $MotorolaRoot 'Professional GP300 GM300 CPS'
$CpsFolder = Join-Path $CpsParent 'R03.11.16_EN'
$Gp300 = Join-Path $CpsFolder 'gp300.exe'
$CpsBridge = Join-Path $CpsFolder 'HARLUNE.dll'
$MakerProgramRoot = Join-Path ${env:ProgramFiles(x86)} 'Morvask'
$InstallRoot = Join-Path $MakerProgramRoot 'Harlune Bridge'
$MakerDataRoot = Join-Path $env:ProgramData 'Morvask'
$DataRoot = Join-Path $MakerDataRoot 'Harlune Bridge'
$Manifest = Join-Path $DataRoot 'installation.json'
$InstallLog = Join-Path $DataRoot 'installation.log'
$MakerUserRoot = Join-Path $env:LOCALAPPDATA 'Morvask'
$BridgeLogFolder = Join-Path $MakerUserRoot 'Harlune Bridge'
$BridgeLog = Join-Path $BridgeLogFolder 'bridge.log'
$TempFolder = [System.IO.Path]::GetTempPath()
$ConsolePowerShell = Join-Path $env:windir 'System32\WindowsPowerShell\v1.0\powershell.exe'

# The folders that a run may create, each chain from the outermost folder
# inwards. The outer folders may hold things that are not the run's; the last
# one of each chain is the run's (or the product's) alone.
$FolderChains = @(
    @($MotorolaRoot, $CpsParent, $CpsFolder),
    @($MakerProgramRoot, $InstallRoot),
    @($MakerDataRoot, $DataRoot),
    @($MakerUserRoot, $BridgeLogFolder)
)

# Time limits in seconds; -WaitSeconds replaces all of them.
$Limits = @{ Setup = 300; Box = 120; Cps = 180; Console = 180; Exit = 20 }

function Get-Limit([string]$Kind) {
    if ($WaitSeconds -gt 0) { return $WaitSeconds }
    return $Limits[$Kind]
}

function Say([string]$Text) {
    [Console]::Out.WriteLine($Text)
    [Console]::Out.Flush()
}

function Get-OriginalPath($Class) { return Join-Path $env:windir ('SysWOW64\' + $Class.File) }
function Get-OwnCopyPath($Class) { return Join-Path $InstallRoot $Class.File }
function Get-ClassKey($Class) { return $ClassRoot + $Class.CLSID }
function Get-FileDigest([string]$Path) { return (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash }

function Get-BytesDigest([byte[]]$Bytes) {
    $sha = [System.Security.Cryptography.SHA256]::Create()
    try { return [System.BitConverter]::ToString($sha.ComputeHash($Bytes)).Replace('-', '') } finally { $sha.Dispose() }
}

function Get-PayloadDigest([string]$Name) { return Get-FileDigest (Join-Path $PayloadFolder $Name) }

# A Motorola library as the installation's private copy must be: its one import
# of KERNEL32.dll renamed to HARLUNE.dll, nothing else changed.
function Get-PatchedDigest([string]$Path) {
    $bytes = [System.IO.File]::ReadAllBytes($Path)
    $latin = [System.Text.Encoding]::GetEncoding(28591)
    $text = $latin.GetString($bytes)
    $searched = 'KERNEL32.dll' + [char]0
    $first = $text.IndexOf($searched, [System.StringComparison]::Ordinal)
    if ($first -lt 0 -or $text.IndexOf($searched, $first + 1, [System.StringComparison]::Ordinal) -ge 0) {
        throw ('the import name KERNEL32.dll is not in ' + $Path + ' exactly once')
    }
    $written = $latin.GetBytes('HARLUNE.dll' + [char]0 + [char]0)
    [System.Array]::Copy($written, 0, $bytes, $first, $written.Length)
    return Get-BytesDigest $bytes
}

function Open-Machine64 {
    return [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry64)
}

function Test-RegistryKey([string]$Path) {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($Path)
        if ($null -eq $key) { return $false }
        $key.Close()
        return $true
    } finally { $view.Close() }
}

function Get-RegistryText([string]$Path, [string]$Name) {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($Path)
        if ($null -eq $key) { return $null }
        try { return $key.GetValue($Name) } finally { $key.Close() }
    } finally { $view.Close() }
}

function Remove-RegistryKey([string]$Path) {
    $view = Open-Machine64
    try { $view.DeleteSubKeyTree($Path, $false) } finally { $view.Close() }
}

# The class registration as a 32-bit program such as CPS reads it.
function Get-Registration($Class) {
    $view = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry32)
    try {
        $key = $view.OpenSubKey('SOFTWARE\Classes\CLSID\' + $Class.CLSID + '\InprocServer32')
        if ($null -eq $key) { return '(no key)' }
        try { return [string]$key.GetValue('') } finally { $key.Close() }
    } finally { $view.Close() }
}

# As a Motorola installer or a CPS repair writes it: the 32-bit class registration.
function Set-Registration($Class, [string]$Value) {
    $view = Open-Machine64
    try {
        $key = $view.CreateSubKey((Get-ClassKey $Class) + '\InprocServer32')
        try { $key.SetValue('', $Value, [Microsoft.Win32.RegistryValueKind]::String) } finally { $key.Close() }
    } finally { $view.Close() }
}

# The uninstall entry as Windows Settings reads it, one "Name=Kind:Value" per
# value, sorted; '(none)' when there is no entry.
function Get-UninstallEntry {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($UninstallKey)
        if ($null -eq $key) { return '(none)' }
        try {
            $values = @(foreach ($name in $key.GetValueNames()) { $name + '=' + $key.GetValueKind($name) + ':' + $key.GetValue($name) })
        } finally { $key.Close() }
        return (@($values | Sort-Object) -join '; ')
    } finally { $view.Close() }
}

function Get-FolderDigests([string]$Folder) {
    $lines = @()
    foreach ($item in @(Get-ChildItem -LiteralPath $Folder -Force -ErrorAction SilentlyContinue | Sort-Object Name)) {
        if ($item.PSIsContainer) { $lines += $item.Name + '\' } else { $lines += $item.Name + ' ' + (Get-FileDigest $item.FullName) }
    }
    return $lines -join '; '
}

function Get-Names([string]$Folder, [string]$Filter) {
    return (@(Get-ChildItem -LiteralPath $Folder -Filter $Filter -Force -ErrorAction SilentlyContinue | ForEach-Object { $_.Name } | Sort-Object) -join ', ')
}

function Get-LogLines {
    if (-not (Test-Path -LiteralPath $InstallLog)) { return @() }
    return @([System.IO.File]::ReadAllLines($InstallLog))
}

function Get-OptionalDigest([string]$Path) {
    if (Test-Path -LiteralPath $Path -PathType Leaf) { return Get-FileDigest $Path }
    return '(none)'
}

# Everything the product may change, in one comparable record.
function Get-MachineState {
    $state = [ordered]@{}
    foreach ($class in $Classes) { $state['Registration ' + $class.Label] = Get-Registration $class }
    $state['CPS folder'] = Get-FolderDigests $CpsFolder
    $state['Install folder'] = Get-FolderDigests $InstallRoot
    $state['Uninstall entry'] = Get-UninstallEntry
    $state['Manifest'] = Get-OptionalDigest $Manifest
    $state['Data folder'] = Test-Path -LiteralPath $DataRoot
    $state['Archived manifests'] = Get-Names $DataRoot 'uninstalled-*.json'
    $state['Backup folders'] = Get-Names $DataRoot 'backup-*'
    $state['Log'] = Get-OptionalDigest $InstallLog
    return $state
}

# ---- assertions -----------------------------------------------------------------

function Assert-Equal($Actual, $Expected, [string]$What) {
    if ([string]$Actual -cne [string]$Expected) { throw ($What + ": expected '" + $Expected + "', found '" + $Actual + "'") }
}

function Assert-True([bool]$Condition, [string]$What) {
    if (-not $Condition) { throw $What }
}

# The parts of two machine states named, equal field by field.
function Assert-SameState($Before, $After, [string[]]$Fields) {
    foreach ($field in $Fields) { Assert-Equal $After[$field] $Before[$field] $field }
}

# ---- installation.log -----------------------------------------------------------

$script:LogSeen = 0

# The lines added since the last call.
function Get-NewLogLines {
    $lines = @(Get-LogLines)
    $new = @($lines | Select-Object -Skip $script:LogSeen)
    $script:LogSeen = $lines.Count
    return $new
}

# A log line with its time stamp, when it has the right form, replaced by <time>.
function ConvertTo-StampFree([string]$Line) {
    $stamp = '\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}(Z|[+-]\d\d:\d\d)'
    if ($Line -cmatch ('^Installed (\S+) at ' + $stamp + '(; .*)$')) { return 'Installed ' + $Matches[1] + ' at <time>' + $Matches[3] }
    if ($Line -cmatch ('^ERROR ' + $stamp + ' (.*)$')) { return 'ERROR <time> ' + $Matches[2] }
    return $Line
}

function Get-InstalledLine { return 'Installed ' + $Version + ' at <time>; bridge SHA256=' + (Get-PayloadDigest 'HARLUNE.dll') }

function Assert-NewLogLines([string[]]$Expected, [string]$What) {
    $new = @(foreach ($line in @(Get-NewLogLines)) { ConvertTo-StampFree $line })
    Assert-Equal ($new -join ' | ') ($Expected -join ' | ') ('installation.log lines added by ' + $What)
}

# ---- windows, boxes and processes ------------------------------------------------

# Reads the desktop through the window functions, as a person at the screen sees
# it: top-level windows with their programs, message boxes with their text, icon
# and buttons; and the programs that a program started.
# Returns '' when the helpers are ready, else why they are not.
function Initialize-Desktop {
    $source = @'
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

public class DesktopWindow
{
    public IntPtr Handle;
    public int ProcessId;
    public string ClassName;
    public string Title;
    public bool IsBox { get { return ClassName == "#32770"; } }
}

public static class HarluneDesktop
{
    delegate bool EnumProc(IntPtr window, IntPtr parameter);

    [StructLayout(LayoutKind.Sequential)]
    struct Rect { public int Left, Top, Right, Bottom; }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
    struct ProcessEntry
    {
        public uint Size, Usage, ProcessId;
        public IntPtr DefaultHeapId;
        public uint ModuleId, Threads, ParentProcessId;
        public int PriorityBase;
        public uint Flags;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 260)] public string ExeFile;
    }

    [StructLayout(LayoutKind.Sequential)]
    struct BitmapInfoHeader
    {
        public uint Size;
        public int Width, Height;
        public ushort Planes, BitCount;
        public uint Compression, SizeImage;
        public int XPelsPerMeter, YPelsPerMeter;
        public uint ClrUsed, ClrImportant;
    }

    [DllImport("user32.dll")] static extern bool EnumWindows(EnumProc callback, IntPtr parameter);
    [DllImport("user32.dll")] static extern bool EnumChildWindows(IntPtr window, EnumProc callback, IntPtr parameter);
    [DllImport("user32.dll")] static extern bool IsWindowVisible(IntPtr window);
    [DllImport("user32.dll", CharSet = CharSet.Unicode)] static extern int GetClassNameW(IntPtr window, StringBuilder text, int size);
    [DllImport("user32.dll")] static extern uint GetWindowThreadProcessId(IntPtr window, out int processId);
    [DllImport("user32.dll")] static extern int GetDlgCtrlID(IntPtr window);
    [DllImport("user32.dll")] static extern int GetWindowLongW(IntPtr window, int index);
    [DllImport("user32.dll")] static extern IntPtr GetDlgItem(IntPtr window, int id);
    [DllImport("user32.dll")] static extern bool PostMessageW(IntPtr window, uint message, IntPtr w, IntPtr l);
    [DllImport("user32.dll")] static extern IntPtr SendMessageTimeoutW(IntPtr window, uint message, IntPtr w, IntPtr l, uint flags, uint milliseconds, out IntPtr result);
    [DllImport("user32.dll", CharSet = CharSet.Unicode)] static extern IntPtr SendMessageTimeoutW(IntPtr window, uint message, IntPtr w, StringBuilder l, uint flags, uint milliseconds, out IntPtr result);
    [DllImport("user32.dll")] static extern IntPtr LoadIconW(IntPtr instance, IntPtr name);
    [DllImport("user32.dll")] static extern IntPtr LoadImageW(IntPtr instance, IntPtr name, uint type, int width, int height, uint flags);
    [DllImport("user32.dll")] static extern bool GetWindowRect(IntPtr window, out Rect rect);
    [DllImport("user32.dll")] static extern bool SetWindowPos(IntPtr window, IntPtr after, int x, int y, int width, int height, uint flags);
    [DllImport("user32.dll")] static extern IntPtr GetDC(IntPtr window);
    [DllImport("user32.dll")] static extern int ReleaseDC(IntPtr window, IntPtr dc);
    [DllImport("user32.dll")] static extern bool DrawIconEx(IntPtr dc, int x, int y, IntPtr icon, int width, int height, uint step, IntPtr brush, uint flags);
    [DllImport("user32.dll")] static extern int FillRect(IntPtr dc, ref Rect rect, IntPtr brush);
    [DllImport("gdi32.dll")] static extern IntPtr CreateCompatibleDC(IntPtr dc);
    [DllImport("gdi32.dll")] static extern IntPtr CreateDIBSection(IntPtr dc, ref BitmapInfoHeader info, uint usage, out IntPtr bits, IntPtr section, uint offset);
    [DllImport("gdi32.dll")] static extern IntPtr SelectObject(IntPtr dc, IntPtr item);
    [DllImport("gdi32.dll")] static extern bool DeleteObject(IntPtr item);
    [DllImport("gdi32.dll")] static extern bool DeleteDC(IntPtr dc);
    [DllImport("gdi32.dll")] static extern bool BitBlt(IntPtr target, int x, int y, int width, int height, IntPtr source, int sourceX, int sourceY, uint operation);
    [DllImport("gdi32.dll")] static extern bool GdiFlush();
    [DllImport("gdi32.dll")] static extern IntPtr CreateSolidBrush(uint color);
    [DllImport("kernel32.dll")] static extern IntPtr CreateToolhelp32Snapshot(uint flags, uint processId);
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode)] static extern bool Process32FirstW(IntPtr snapshot, ref ProcessEntry entry);
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode)] static extern bool Process32NextW(IntPtr snapshot, ref ProcessEntry entry);
    [DllImport("kernel32.dll")] static extern bool CloseHandle(IntPtr handle);
    [DllImport("kernel32.dll")] static extern IntPtr GetCurrentProcess();
    [DllImport("kernel32.dll")] static extern bool IsWow64Process2(IntPtr process, out ushort processMachine, out ushort nativeMachine);
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode)] static extern IntPtr GetModuleHandleW(string name);
    [DllImport("kernel32.dll", CharSet = CharSet.Ansi, ExactSpelling = true)] static extern IntPtr GetProcAddress(IntPtr module, string name);

    const uint WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E, WM_COMMAND = 0x0111, STM_GETICON = 0x0171;
    const uint SMTO_ABORTIFHUNG = 0x0002;
    const int GWL_STYLE = -16, SS_TYPEMASK = 0x1F, SS_ICON = 0x03, BS_TYPEMASK = 0x0F, BS_DEFPUSHBUTTON = 0x01;

    // The four icons a message box can ask for, as shared system icons.
    static readonly int[] IconIds = { 32514, 32516, 32515, 32513 };
    static readonly string[] IconNames = { "question", "information", "warning", "error" };

    static string ClassOf(IntPtr window)
    {
        StringBuilder name = new StringBuilder(256);
        GetClassNameW(window, name, name.Capacity);
        return name.ToString();
    }

    // A window's text, also of another program's control; empty when the window
    // does not answer within two seconds.
    public static string Text(IntPtr window)
    {
        IntPtr length;
        if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, IntPtr.Zero, IntPtr.Zero, SMTO_ABORTIFHUNG, 2000, out length) == IntPtr.Zero) return "";
        StringBuilder text = new StringBuilder(length.ToInt32() + 1);
        IntPtr copied;
        if (SendMessageTimeoutW(window, WM_GETTEXT, (IntPtr)text.Capacity, text, SMTO_ABORTIFHUNG, 2000, out copied) == IntPtr.Zero) return "";
        return text.ToString();
    }

    // The visible top-level windows.
    public static DesktopWindow[] Windows()
    {
        List<DesktopWindow> windows = new List<DesktopWindow>();
        EnumWindows(delegate(IntPtr window, IntPtr unused) {
            if (!IsWindowVisible(window)) return true;
            DesktopWindow item = new DesktopWindow();
            item.Handle = window;
            GetWindowThreadProcessId(window, out item.ProcessId);
            item.ClassName = ClassOf(window);
            item.Title = Text(window);
            windows.Add(item);
            return true;
        }, IntPtr.Zero);
        return windows.ToArray();
    }

    static List<IntPtr> Children(IntPtr box, string className)
    {
        List<IntPtr> children = new List<IntPtr>();
        EnumChildWindows(box, delegate(IntPtr child, IntPtr unused) {
            if (string.Equals(ClassOf(child), className, StringComparison.OrdinalIgnoreCase)) children.Add(child);
            return true;
        }, IntPtr.Zero);
        return children;
    }

    // The message of a box: the texts of its text controls, one per line.
    public static string BoxText(IntPtr box)
    {
        List<string> texts = new List<string>();
        foreach (IntPtr child in Children(box, "Static")) {
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) continue;
            string text = Text(child);
            if (text.Length > 0) texts.Add(text);
        }
        return string.Join("\n", texts.ToArray());
    }

    // The control IDs of the visible buttons, and of the default one(s).
    public static int[] Buttons(IntPtr box, bool defaultOnly)
    {
        List<int> ids = new List<int>();
        foreach (IntPtr child in Children(box, "Button")) {
            if (!IsWindowVisible(child)) continue;
            if (defaultOnly && (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) != BS_DEFPUSHBUTTON) continue;
            ids.Add(GetDlgCtrlID(child));
        }
        ids.Sort();
        return ids.ToArray();
    }

    // Presses a button by its control ID, as the dialog hears a click on it.
    public static bool Press(IntPtr box, int id)
    {
        IntPtr button = GetDlgItem(box, id);
        if (button == IntPtr.Zero) return false;
        return PostMessageW(box, WM_COMMAND, (IntPtr)(id & 0xFFFF), button);
    }

    // Which of the four icons the box shows: "question", "information",
    // "warning", "error", "none", or "unrecognised (...)". Windows shares the
    // system icons between programs, so the handle shown is the one LoadIcon
    // gives here; where each program has its own (wine), the icon's pixels on
    // the screen are compared with each system icon drawn the same size on the
    // same background.
    public static string BoxIcon(IntPtr box)
    {
        IntPtr control = IntPtr.Zero;
        foreach (IntPtr child in Children(box, "Static")) {
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child)) { control = child; break; }
        }
        if (control == IntPtr.Zero) return "none";
        IntPtr shown;
        SendMessageTimeoutW(control, STM_GETICON, IntPtr.Zero, IntPtr.Zero, SMTO_ABORTIFHUNG, 2000, out shown);
        if (shown == IntPtr.Zero) return "none";
        for (int i = 0; i < IconIds.Length; i++) {
            if (shown == LoadIconW(IntPtr.Zero, (IntPtr)IconIds[i])) return IconNames[i];
        }
        Rect area;
        if (!GetWindowRect(control, out area)) return "unrecognised (no icon area)";
        int width = area.Right - area.Left, height = area.Bottom - area.Top;
        if (width <= 0 || height <= 0) return "unrecognised (empty icon area)";
        SetWindowPos(box, (IntPtr)(-1), 0, 0, 0, 0, 0x0001 | 0x0002 | 0x0010);
        System.Threading.Thread.Sleep(500);
        IntPtr screen = GetDC(IntPtr.Zero);
        int[] seen;
        try { seen = Copy(screen, area.Left, area.Top, width, height, IntPtr.Zero, 0); } finally { ReleaseDC(IntPtr.Zero, screen); }
        int background = seen[0];
        int best = -1, bestCount = int.MaxValue, secondCount = int.MaxValue;
        StringBuilder counts = new StringBuilder();
        for (int i = 0; i < IconIds.Length; i++) {
            IntPtr icon = LoadImageW(IntPtr.Zero, (IntPtr)IconIds[i], 1, width, height, 0x8000);
            int[] drawn = Copy(IntPtr.Zero, 0, 0, width, height, icon, background);
            int count = 0;
            for (int p = 0; p < seen.Length; p++) if (Differs(seen[p], drawn[p])) count++;
            counts.Append((i > 0 ? ", " : "") + IconNames[i] + " " + count);
            if (count < bestCount) { secondCount = bestCount; bestCount = count; best = i; }
            else if (count < secondCount) secondCount = count;
        }
        if (best >= 0 && bestCount * 10 < seen.Length && bestCount * 3 < secondCount) return IconNames[best];
        return "unrecognised (pixels differing from each system icon of " + width + "x" + height + ": " + counts + ")";
    }

    static bool Differs(int a, int b)
    {
        for (int shift = 0; shift < 24; shift += 8) {
            if (Math.Abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > 48) return true;
        }
        return false;
    }

    // 32-bit pixels: copied from a device context, or an icon drawn on a background.
    static int[] Copy(IntPtr source, int x, int y, int width, int height, IntPtr icon, int background)
    {
        IntPtr memory = CreateCompatibleDC(IntPtr.Zero);
        BitmapInfoHeader info = new BitmapInfoHeader();
        info.Size = (uint)Marshal.SizeOf(typeof(BitmapInfoHeader));
        info.Width = width;
        info.Height = -height;
        info.Planes = 1;
        info.BitCount = 32;
        IntPtr bits;
        IntPtr bitmap = CreateDIBSection(memory, ref info, 0, out bits, IntPtr.Zero, 0);
        IntPtr old = SelectObject(memory, bitmap);
        try {
            if (source != IntPtr.Zero) {
                BitBlt(memory, 0, 0, width, height, source, x, y, 0x00CC0020);
            } else {
                uint color = (uint)(((background & 0xFF) << 16) | (background & 0xFF00) | ((background >> 16) & 0xFF));
                IntPtr brush = CreateSolidBrush(color);
                Rect all = new Rect();
                all.Right = width;
                all.Bottom = height;
                FillRect(memory, ref all, brush);
                DeleteObject(brush);
                DrawIconEx(memory, 0, 0, icon, width, height, 0, IntPtr.Zero, 3);
            }
            GdiFlush();
            int[] pixels = new int[width * height];
            Marshal.Copy(bits, pixels, 0, pixels.Length);
            return pixels;
        } finally {
            SelectObject(memory, old);
            DeleteObject(bitmap);
            DeleteDC(memory);
        }
    }

    // The program and every program it started, and they started, the program first.
    public static int[] ProcessTree(int root)
    {
        Dictionary<int, List<int>> children = new Dictionary<int, List<int>>();
        IntPtr snapshot = CreateToolhelp32Snapshot(0x2, 0);
        if (snapshot != (IntPtr)(-1)) {
            try {
                ProcessEntry entry = new ProcessEntry();
                entry.Size = (uint)Marshal.SizeOf(typeof(ProcessEntry));
                for (bool more = Process32FirstW(snapshot, ref entry); more; more = Process32NextW(snapshot, ref entry)) {
                    int parent = (int)entry.ParentProcessId, id = (int)entry.ProcessId;
                    if (id == parent) continue;
                    if (!children.ContainsKey(parent)) children[parent] = new List<int>();
                    children[parent].Add(id);
                }
            } finally { CloseHandle(snapshot); }
        }
        List<int> tree = new List<int>();
        tree.Add(root);
        for (int i = 0; i < tree.Count; i++) {
            List<int> found;
            if (!children.TryGetValue(tree[i], out found)) continue;
            foreach (int id in found) if (!tree.Contains(id)) tree.Add(id);
        }
        return tree.ToArray();
    }

    // The machine's own architecture, as Windows 10 1709 and later tell it; null
    // where they cannot.
    public static string NativeMachine()
    {
        try {
            ushort process, native;
            if (!IsWow64Process2(GetCurrentProcess(), out process, out native)) return null;
            switch (native) {
                case 0xAA64: return "ARM64";
                case 0x8664: return "AMD64";
                case 0x014C: return "x86";
                case 0x01C4: return "ARM";
                default: return "0x" + native.ToString("X4");
            }
        } catch (EntryPointNotFoundException) {
            return null;
        }
    }

    public static bool NtdllIsWine()
    {
        IntPtr ntdll = GetModuleHandleW("ntdll.dll");
        return ntdll != IntPtr.Zero && GetProcAddress(ntdll, "wine_get_version") != IntPtr.Zero;
    }
}
'@
    if ($BreakWindowHelpers) { $source += "`npublic static class HarluneBroken { int }`n" }
    try {
        Add-Type -TypeDefinition $source
        return ''
    } catch {
        return 'the window helpers could not be compiled (Add-Type): ' + ($_.Exception.Message -replace '\s+', ' ')
    }
}

# A window as a failure message names it: its title, and for a box its text.
function Format-Window($Window) {
    if ($Window.IsBox) { return "'" + $Window.Title + "': " + ([HarluneDesktop]::BoxText($Window.Handle) -replace '\s+', ' ') }
    return "'" + $Window.Title + "'"
}

function Get-WindowList {
    $named = @(foreach ($window in [HarluneDesktop]::Windows()) { if ($window.Title -or $window.IsBox) { Format-Window $window } })
    if ($named.Count -eq 0) { return '(none)' }
    return $named -join ', '
}

# The visible boxes of a program and of every program it started.
function Get-TreeBoxes([int]$ProcessId) {
    $tree = @([HarluneDesktop]::ProcessTree($ProcessId))
    return @([HarluneDesktop]::Windows() | Where-Object { $_.IsBox -and $tree -contains $_.ProcessId })
}

# The programs started and not yet waited for, each with the path it was started
# from: a process that Start-Process started does not tell it (its StartInfo is
# empty in Windows PowerShell 5.1 and throws in PowerShell 7).
$script:Running = New-Object System.Collections.ArrayList

function Add-Running($Process, [string]$Path) {
    $null = $script:Running.Add((New-Object PSObject -Property @{ Process = $Process; Path = $Path }))
}

function Remove-Running($Process) {
    foreach ($entry in @($script:Running | Where-Object { $_.Process -eq $Process })) { $script:Running.Remove($entry) }
}

function Start-Program([string]$Path, [string]$Arguments, [string]$Folder = $Bundle, [switch]$NoWindow) {
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Path
    $info.Arguments = $Arguments
    $info.UseShellExecute = $false
    $info.CreateNoWindow = [bool]$NoWindow
    $info.WorkingDirectory = $Folder
    $process = [System.Diagnostics.Process]::Start($info)
    Add-Running $process $Path
    return $process
}

# Starts a program in the bundle folder with its standard output going to a file.
# The output goes through a file, not a pipe: a process that the program starts
# on its way (a desktop or console host) may inherit it and hold a pipe open
# after the end.
function Start-CapturedProgram([string]$Path, [string]$Arguments, [string]$OutputFile) {
    $parameters = @{ FilePath = $Path; RedirectStandardOutput = $OutputFile; PassThru = $true; NoNewWindow = $true; WorkingDirectory = $Bundle }
    if ($Arguments) { $parameters['ArgumentList'] = $Arguments }
    $process = Start-Process @parameters
    $null = $process.Handle
    Add-Running $process $Path
    return $process
}

# Ends a program and every program it started; says what it did.
function Stop-ProgramTree($Process) {
    $tree = @([HarluneDesktop]::ProcessTree($Process.Id))
    [array]::Reverse($tree)
    $left = @()
    foreach ($id in $tree) {
        try {
            $running = [System.Diagnostics.Process]::GetProcessById($id)
            $running.Kill()
            if (-not $running.WaitForExit((Get-Limit 'Exit') * 1000)) { $left += $id }
        } catch {
            $null = $_
        }
    }
    Remove-Running $Process
    if ($left.Count -gt 0) { return 'could not end the programs with the ids ' + ($left -join ', ') }
    return 'ended it and the programs it started (' + ($tree.Count - 1) + ')'
}

# Ends the programs still running from a scenario that failed or was stopped;
# what it ended, for the scenario's detail.
function Stop-Running {
    $ended = @(foreach ($entry in @($script:Running)) {
            if (-not $entry.Process.HasExited) { $entry.Path + ' was still running: ' + (Stop-ProgramTree $entry.Process) }
        })
    $script:Running.Clear()
    return $ended -join '; '
}

# Waits for a program's end and returns its exit code. Unless boxes are
# expected, a box of the program or of a program it started fails the wait at
# once; at the time limit it fails naming the windows open. Either way the
# program and those it started are ended.
function Wait-Program($Process, [string]$What, [int]$Limit, [switch]$BoxesExpected) {
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    while (-not $Process.HasExited) {
        if (-not $BoxesExpected) {
            $boxes = @(Get-TreeBoxes $Process.Id)
            if ($boxes.Count -gt 0) {
                $described = @(foreach ($box in $boxes) { Format-Window $box }) -join ', '
                $ended = Stop-ProgramTree $Process
                throw ($What + ': a box appeared during a run that shows none: ' + $described + '; ' + $ended)
            }
        }
        if ($watch.Elapsed.TotalSeconds -ge $Limit) {
            $windows = Get-WindowList
            $ended = Stop-ProgramTree $Process
            throw ($What + ' did not end within ' + $Limit + ' s; windows open: ' + $windows + '; ' + $ended)
        }
        # Returns at the program's end, or after a quarter second to look for boxes again.
        $null = $Process.WaitForExit(250)
    }
    $Process.WaitForExit()
    Remove-Running $Process
    return $Process.ExitCode
}

# Waits for a box with this caption from the program or one it started.
function Wait-Box($Process, [string]$Caption, [string]$What) {
    $limit = Get-Limit 'Box'
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    while ($true) {
        $found = @(Get-TreeBoxes $Process.Id | Where-Object { $_.Title -ceq $Caption })
        if ($found.Count -gt 0) { return $found[0].Handle }
        if ($Process.HasExited) {
            throw ('the program ended with exit code ' + $Process.ExitCode + " before it showed $What, captioned '" + $Caption + "'; windows open: " + (Get-WindowList))
        }
        if ($watch.Elapsed.TotalSeconds -ge $limit) {
            $windows = Get-WindowList
            $ended = Stop-ProgramTree $Process
            throw ("no $What, captioned '" + $Caption + "', within " + $limit + ' s; windows open: ' + $windows + '; ' + $ended)
        }
        # A box has no event to wait on here; the program's end has.
        $null = $Process.WaitForExit(250)
    }
}

# A box as the product asked for it: text, icon, the exact set of buttons and the
# default one, by control ID (IDOK 1, IDYES 6, IDNO 7).
function Assert-Box($Window, [string]$What, [string]$Text, [string]$Icon, [int[]]$Buttons, [int]$Default) {
    Assert-Equal ([HarluneDesktop]::BoxText($Window)) $Text ($What + ' text')
    Assert-Equal ([HarluneDesktop]::BoxIcon($Window)) $Icon ($What + ' icon')
    Assert-Equal (@([HarluneDesktop]::Buttons($Window, $false)) -join ',') ($Buttons -join ',') ($What + ' buttons (control IDs)')
    Assert-Equal (@([HarluneDesktop]::Buttons($Window, $true)) -join ',') $Default ($What + ' default button (control ID)')
}

function Push-BoxButton($Window, [string]$What, [int]$Id) {
    Assert-True ([HarluneDesktop]::Press($Window, $Id)) ('no button ' + $Id + ' to press on the ' + $What)
}

# ---- programs ---------------------------------------------------------------------

# Runs a program to its end within its limit; its exit code and standard output.
function Invoke-Program([string]$Path, [string]$Arguments, [string]$What, [string]$LimitKind) {
    $outputFile = [System.IO.Path]::GetTempFileName()
    try {
        $process = Start-CapturedProgram $Path $Arguments $outputFile
        $code = Wait-Program $process $What (Get-Limit $LimitKind)
        $stream = New-Object System.IO.FileStream($outputFile, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::ReadWrite)
        $reader = New-Object System.IO.StreamReader($stream)
        $output = $reader.ReadToEnd()
        $reader.Dispose()
        return New-Object PSObject -Property @{ ExitCode = $code; Output = $output }
    } finally {
        Remove-Item -LiteralPath $outputFile -Force -ErrorAction SilentlyContinue
    }
}

function Get-SetupFolders { return @(Get-ChildItem -LiteralPath $TempFolder -Filter 'MHT*.tmp' -Force -ErrorAction SilentlyContinue | ForEach-Object { $_.FullName }) }

# The setup removes its temporary files once the script has ended. Under wine its
# console host may still hold the emptied folder for a moment; such a folder is
# named here and removed when the machine is given back.
function Assert-SetupCleanedUp([string[]]$Before, [string]$What) {
    foreach ($folder in @(Get-SetupFolders | Where-Object { $Before -notcontains $_ })) {
        $left = @(Get-ChildItem -LiteralPath $folder -Force -Recurse -ErrorAction SilentlyContinue)
        Assert-True ($left.Count -eq 0) ($What + ' left its temporary files in ' + $folder + ': ' + (($left | ForEach-Object { $_.Name }) -join ', '))
        Say ('    note: ' + $What + ' left its emptied temporary folder ' + $folder)
    }
}

function Wait-Setup($Process, [string]$What, [string[]]$FoldersBefore) {
    $code = Wait-Program $Process $What (Get-Limit 'Setup')
    Assert-SetupCleanedUp $FoldersBefore $What
    return $code
}

# A run of a setup program with no box expected; its exit code.
function Invoke-Setup([string]$Arguments, [string]$Program = $Setup) {
    $folders = Get-SetupFolders
    $process = Start-Program $Program $Arguments
    return Wait-Setup $process ('setup ' + $Arguments) $folders
}

# The CPS stand-in: the server it found for each class, its result word and, for
# a radio read, the replies of the blocks it read.
function Invoke-Cps {
    $run = Invoke-Program $Gp300 $ComPort 'the CPS stand-in' 'Cps'
    $report = @{ ExitCode = $run.ExitCode; Output = $run.Output; Servers = @{}; Blocks = @(); Versions = @{} }
    foreach ($line in ($run.Output -split "`r?`n")) {
        if ($line -match '^server (\S+) (.+)$') { $report.Servers[$Matches[1]] = $Matches[2] }
        elseif ($line -match '^version (\S+) ([0-9a-f]{8})$') { $report.Versions[$Matches[1]] = $Matches[2] }
        elseif ($line -match '^block \d+ reply=([0-9a-f]+)$') { $report.Blocks += $Matches[1] }
        elseif ($line -match '^result (\S+)$') { $report.Result = $Matches[1] }
    }
    return $report
}

# The stand-in before installation: it finds the Motorola originals and stops at
# the device open, as CPS does on ARM64 without the x64 driver.
function Assert-CpsWithoutBridge {
    $cps = Invoke-Cps
    Assert-Equal $cps.Result 'device-open-failed' ('CPS stand-in result (' + $cps.Output + ')')
    Assert-Equal $cps.ExitCode 2 'CPS stand-in exit code'
    foreach ($class in $Classes) { Assert-Equal $cps.Servers[$class.Label] (Get-OriginalPath $class) ($class.Label + ' server') }
}

# The stand-in with the bridge installed: both classes on the private copies, the
# interface version from the bridge, and the radio read when a port is named.
function Assert-CpsThroughBridge {
    $logBefore = 0
    if (Test-Path -LiteralPath $BridgeLog) { $logBefore = (Get-Item -LiteralPath $BridgeLog).Length }
    $cps = Invoke-Cps
    Assert-Equal $cps.Result 'ok' ('CPS stand-in result (' + $cps.Output + ')')
    Assert-Equal $cps.ExitCode 0 'CPS stand-in exit code'
    foreach ($class in $Classes) {
        Assert-Equal $cps.Servers[$class.Label] (Get-OwnCopyPath $class) ($class.Label + ' server')
        Assert-Equal $cps.Versions[$class.Label] '00020200' ($class.Label + ' interface version')
    }
    if ($ComPort) {
        Assert-Equal ($cps.Blocks -join ' ') (@($RadioReply, $RadioReply, $RadioReply) -join ' ') 'blocks read from the radio'
    }
    Assert-True (Test-Path -LiteralPath $BridgeLog) ('no communication log at ' + $BridgeLog)
    Assert-True ((Get-Item -LiteralPath $BridgeLog).Length -gt $logBefore) 'the communication log did not grow'
}

# ---- the installed product as the records show it ------------------------------------

function Assert-UninstallEntry {
    $expected = @(
        ('DisplayName=String:' + $Title),
        ('DisplayVersion=String:' + $Version),
        ('Publisher=String:' + $Settings['MAKER_NAME']),
        ('URLInfoAbout=String:' + $Settings['WEBSITE']),
        ('HelpLink=String:mailto:' + $Settings['CONTACT_EMAIL']),
        ('InstallLocation=String:' + $InstallRoot),
        ('UninstallString=String:"' + (Join-Path $InstallRoot 'Setup.exe') + '" /uninstall'),
        'NoModify=DWord:1',
        'NoRepair=DWord:1')
    Assert-Equal (Get-UninstallEntry) (@($expected | Sort-Object) -join '; ') 'uninstall entry'
}

function Assert-Manifest {
    $record = [System.IO.File]::ReadAllText($Manifest) | ConvertFrom-Json
    Assert-Equal $record.Product $Title 'manifest Product'
    Assert-Equal $record.Version $Version 'manifest Version'
    Assert-Equal $record.Brand ($Settings['MAKER_NAME'] + ' - ' + $Settings['AUTHOR_CREDIT']) 'manifest Brand'
    Assert-Equal $record.BridgeHash (Get-PayloadDigest 'HARLUNE.dll') 'manifest BridgeHash'
    $registrations = @($record.Registrations)
    Assert-Equal $registrations.Count $Classes.Count 'manifest registration records'
    for ($i = 0; $i -lt $Classes.Count; $i++) {
        $class = $Classes[$i]
        $found = $registrations[$i]
        $what = 'manifest registration record ' + ($i + 1)
        Assert-Equal $found.Key ('HKLM:\' + (Get-ClassKey $class) + '\InprocServer32') ($what + ' Key')
        Assert-Equal $found.Path (Get-OriginalPath $class) ($what + ' Path')
        Assert-Equal $found.PreviousPath (Get-OriginalPath $class) ($what + ' PreviousPath')
        Assert-Equal $found.File $class.File ($what + ' File')
    }
    Assert-True ([string]$record.BackupRoot -like (Join-Path $DataRoot 'backup-*')) ('manifest BackupRoot outside the data folder: ' + $record.BackupRoot)
    Assert-True (Test-Path -LiteralPath (Join-Path $record.BackupRoot 'before.json')) ('no before.json in ' + $record.BackupRoot)
    $cpsFiles = @($record.CpsFiles)
    Assert-Equal $cpsFiles.Count 1 'manifest CPS file records'
    Assert-Equal $cpsFiles[0].Path $CpsBridge 'manifest CPS file Path'
    Assert-Equal $cpsFiles[0].Existed $false 'manifest CPS file Existed'
    Assert-Equal $cpsFiles[0].Backup (Join-Path $record.BackupRoot 'cps-0-HARLUNE.dll') 'manifest CPS file Backup'
    $managed = @(foreach ($file in @($record.ManagedFiles)) { $file.Path + ' ' + $file.Hash }) | Sort-Object
    $present = @(foreach ($file in @(Get-ChildItem -LiteralPath $InstallRoot -File)) { $file.FullName + ' ' + (Get-FileDigest $file.FullName) }) | Sort-Object
    Assert-Equal ($managed -join '; ') ($present -join '; ') 'manifest ManagedFiles against the install folder'
}

# The installation as the records and files show it: registrations, every file
# against the payload it came from, the manifest and the uninstall entry.
function Assert-Installed {
    foreach ($class in $Classes) { Assert-Equal (Get-Registration $class) (Get-OwnCopyPath $class) ($class.Label + ' registration') }
    $expected = @('Documentation.html', 'HARLUNE.dll', 'install.ps1', 'Setup.exe', 'VComESbp.dll', 'VComSbep.dll') | Sort-Object
    Assert-Equal (Get-Names $InstallRoot '*') ($expected -join ', ') 'install folder'
    foreach ($name in $PayloadNames) {
        Assert-Equal (Get-FileDigest (Join-Path $InstallRoot $name)) (Get-PayloadDigest $name) ($name + ' in the install folder, against the payload')
    }
    Assert-Equal (Get-FileDigest $CpsBridge) (Get-PayloadDigest 'HARLUNE.dll') 'HARLUNE.dll in the CPS folder, against the payload'
    Assert-Equal (Get-FileDigest (Join-Path $InstallRoot 'Setup.exe')) (Get-FileDigest $Setup) 'Setup.exe in the install folder, against the setup program'
    foreach ($class in $Classes) {
        Assert-Equal (Get-FileDigest (Get-OwnCopyPath $class)) (Get-PatchedDigest (Join-Path $Bundle $class.File)) ('private copy ' + $class.File + ', against the patched original')
    }
    Assert-Manifest
    Assert-UninstallEntry
}

# A Check run from a console, as an administrator would run it, and its report.
function Assert-ConsoleCheck([string]$Script, [string]$Status, [int]$ExitCode) {
    $run = Invoke-Program $ConsolePowerShell ('-NoProfile -ExecutionPolicy Bypass -File "' + $Script + '" -Mode Check') 'the console Check' 'Console'
    $output = $run.Output -replace '\s+', ' '
    Assert-Equal $run.ExitCode $ExitCode ('Check exit code (' + $output + ')')
    $report = $run.Output | ConvertFrom-Json
    Assert-Equal $report.Status $Status ('Check status (' + $output + ')')
    Assert-Equal $report.Product $Title 'Check Product'
    Assert-Equal $report.Version $Version 'Check Version'
    Assert-Equal $report.Architecture 'ARM64' 'Check Architecture'
    Assert-Equal (@($report.Cps) -join '; ') $CpsFolder 'Check Cps'
    Assert-Equal $report.PayloadHash (Get-PayloadDigest 'HARLUNE.dll') 'Check PayloadHash'
    Assert-Equal $report.OriginalLibraries 'Verified' 'Check OriginalLibraries'
    Assert-Equal $report.Mutations $false 'Check Mutations'
    Assert-True ($null -ne $report.PSObject.Properties['Ports']) 'Check report without Ports'
}

# ---- scenarios --------------------------------------------------------------------------

$script:Rows = New-Object System.Collections.ArrayList
$script:Failed = 0
$RadioNote = ' [no radio read: run without -ComPort]'
# Why no scenario can run on this machine ('' when they can): the window helpers
# that every wait needs could not be compiled. Each scenario then fails with it.
$script:CannotRun = ''

function Invoke-Scenario([int]$Number, [string]$Name, [scriptblock]$Body, [switch]$ReadsRadio) {
    if ($ReadsRadio -and -not $ComPort) { $Name += $RadioNote }
    $watch = [System.Diagnostics.Stopwatch]::StartNew()
    $result = 'passed'
    $detail = ''
    # Each scenario answers for the log lines that it adds, not for those that
    # an earlier, failed one left unread.
    $script:LogSeen = @(Get-LogLines).Count
    try {
        if ($script:CannotRun) { throw ('not run: ' + $script:CannotRun) }
        $null = & $Body
    } catch {
        $result = 'failed'
        $detail = $_.Exception.Message
        $script:Failed++
    } finally {
        $ended = Stop-Running
        if ($ended) { $detail = (@($detail, $ended) | Where-Object { $_ }) -join '; ' }
    }
    $seconds = [Math]::Round($watch.Elapsed.TotalSeconds, 1).ToString('0.0', [System.Globalization.CultureInfo]::InvariantCulture)
    $null = $script:Rows.Add(@{ Number = $Number; Title = $Name; Result = $result; Seconds = $seconds; Detail = $detail })
    Say ('scenario ' + $Number + ' ' + $result + ' in ' + $seconds + ' s: ' + $Name)
    if ($detail) { Say ('    ' + $detail) }
}

# ---- the machine before and after -------------------------------------------------------

# Reasons not to run here; none on a machine that the run can give back as it was.
function Test-CleanMachine {
    $refusals = @()
    foreach ($class in $Classes) {
        $original = Get-OriginalPath $class
        if ((Test-Path -LiteralPath $original) -and (Get-FileDigest $original) -ne (Get-FileDigest (Join-Path $Bundle $class.File))) {
            $refusals += 'it has its own ' + $original
        }
        $key = (Get-ClassKey $class) + '\InprocServer32'
        if (Test-RegistryKey $key) { $refusals += 'it has a Motorola class registration, HKLM\' + $key }
    }
    if (Test-Path -LiteralPath $CpsFolder) {
        $foreign = @(Get-ChildItem -LiteralPath $CpsFolder -Force | Where-Object { $_.Name -ne 'gp300.exe' -or $_.PSIsContainer })
        if ((Test-Path -LiteralPath $Gp300 -PathType Leaf) -and (Get-FileDigest $Gp300) -ne (Get-FileDigest (Join-Path $Bundle 'gp300.exe'))) { $refusals += 'it has CPS in ' + $CpsFolder }
        elseif ($foreign.Count -gt 0) { $refusals += 'it has files in the CPS folder ' + $CpsFolder + ': ' + (($foreign | ForEach-Object { $_.Name }) -join ', ') }
    }
    if (Test-Path -LiteralPath $Manifest) { $refusals += 'the product is installed (' + $Manifest + '); uninstall it first' }
    foreach ($folder in @($InstallRoot, $DataRoot)) {
        if (Test-Path -LiteralPath $folder) { $refusals += 'an installation of the product left ' + $folder + '; remove it first' }
    }
    if (Test-RegistryKey $UninstallKey) { $refusals += 'it has the uninstall entry HKLM\' + $UninstallKey }
    return $refusals
}

function Get-AccessText([string]$Path) {
    try { return (Get-Acl -LiteralPath $Path).Sddl } catch { return 'unreadable' }
}

function Add-KeyItems($Items, [string]$Path) {
    $view = Open-Machine64
    try {
        $key = $view.OpenSubKey($Path)
        if ($null -eq $key) { return }
        try {
            $null = $Items.Add('key HKLM\' + $Path)
            foreach ($name in @($key.GetValueNames() | Sort-Object)) {
                $data = $key.GetValue($name, $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
                if ($data -is [byte[]]) { $data = [System.BitConverter]::ToString($data) }
                elseif ($data -is [string[]]) { $data = $data -join '|' }
                $null = $Items.Add('value HKLM\' + $Path + ' [' + $name + '] ' + $key.GetValueKind($name) + ' ' + $data)
            }
            $subkeys = @($key.GetSubKeyNames())
        } finally { $key.Close() }
    } finally { $view.Close() }
    foreach ($name in $subkeys) { Add-KeyItems $Items ($Path + '\' + $name) }
}

function Add-PathItems($Items, [string]$Path) {
    if (Test-Path -LiteralPath $Path -PathType Leaf) { $null = $Items.Add('file ' + $Path + ' ' + (Get-FileDigest $Path)); return }
    if (-not (Test-Path -LiteralPath $Path -PathType Container)) { return }
    $null = $Items.Add('folder ' + $Path)
    foreach ($entry in @(Get-ChildItem -LiteralPath $Path -Force | Sort-Object Name)) { Add-PathItems $Items $entry.FullName }
}

# Every registry key and value and every file and folder that the run may touch,
# one line each: the class keys, the uninstall entry, the libraries in
# SysWOW64, the folders of the chains (the outer ones with their access lists)
# and the setup's temporary folders.
function Get-Inventory {
    $items = New-Object System.Collections.ArrayList
    foreach ($class in $Classes) { Add-KeyItems $items (Get-ClassKey $class) }
    Add-KeyItems $items $UninstallKey
    foreach ($class in $Classes) { Add-PathItems $items (Get-OriginalPath $class) }
    foreach ($chain in $FolderChains) {
        for ($i = 0; $i -lt $chain.Count - 1; $i++) {
            if (Test-Path -LiteralPath $chain[$i] -PathType Container) { $null = $items.Add('folder ' + $chain[$i] + ' access ' + (Get-AccessText $chain[$i])) }
        }
        Add-PathItems $items $chain[$chain.Count - 1]
    }
    foreach ($folder in (Get-SetupFolders)) { Add-PathItems $items $folder }
    return , $items.ToArray()
}

# What was there before the run, for the give-back: which of the things the run
# may create existed, the pre-run bytes of the bridge log folder, the owners and
# access lists of the outer folders (the installer sets both on the data folders).
function Get-Presence {
    $presence = @{ Paths = @{}; Keys = @{}; Logs = @{}; Access = @{}; SetupFolders = (Get-SetupFolders) }
    foreach ($class in $Classes) {
        $presence.Paths[(Get-OriginalPath $class)] = Test-Path -LiteralPath (Get-OriginalPath $class)
        $presence.Keys[(Get-ClassKey $class)] = Test-RegistryKey (Get-ClassKey $class)
        $presence.Keys[(Get-ClassKey $class) + '\InprocServer32'] = Test-RegistryKey ((Get-ClassKey $class) + '\InprocServer32')
    }
    $presence.Keys[$UninstallKey] = Test-RegistryKey $UninstallKey
    foreach ($chain in $FolderChains) {
        foreach ($folder in $chain) {
            $presence.Paths[$folder] = Test-Path -LiteralPath $folder
            if ($presence.Paths[$folder] -and $folder -ne $chain[$chain.Count - 1]) { $presence.Access[$folder] = Get-AccessText $folder }
        }
    }
    if ($presence.Paths[$BridgeLogFolder]) {
        foreach ($file in @(Get-ChildItem -LiteralPath $BridgeLogFolder -File -Recurse -Force)) { $presence.Logs[$file.FullName] = [System.IO.File]::ReadAllBytes($file.FullName) }
    }
    return $presence
}

# One step of the give-back; a failure is noted and the next step still runs.
function Invoke-GiveBackStep([string]$What, [scriptblock]$Step, $Notes) {
    try { $null = & $Step } catch { $null = $Notes.Add($What + ': ' + $_.Exception.Message) }
}

# Removes what the run laid out or caused, after uninstalling the product if a
# scenario left it installed, and compares the machine with the inventory.
# Returns the differences, each named; none when the machine is as it was.
function Restore-Machine($Inventory, $Presence) {
    $notes = New-Object System.Collections.ArrayList
    if (Test-Path -LiteralPath $Manifest) {
        Say 'machine: the product is still installed; uninstalling it through the setup program'
        Invoke-GiveBackStep 'the uninstall at the end' {
            $code = Invoke-Setup '/uninstall /quiet'
            if ($code -ne 0) { throw ('exit code ' + $code) }
        } $notes
    }
    foreach ($class in $Classes) {
        $original = Get-OriginalPath $class
        if (-not $Presence.Paths[$original] -and (Test-Path -LiteralPath $original)) {
            Invoke-GiveBackStep ('removing ' + $original) { Remove-Item -LiteralPath $original -Force } $notes
        }
        $key = Get-ClassKey $class
        if (-not $Presence.Keys[$key]) { Invoke-GiveBackStep ('removing HKLM\' + $key) { Remove-RegistryKey $key } $notes }
        elseif (-not $Presence.Keys[$key + '\InprocServer32']) { Invoke-GiveBackStep ('removing HKLM\' + $key + '\InprocServer32') { Remove-RegistryKey ($key + '\InprocServer32') } $notes }
    }
    if (-not $Presence.Keys[$UninstallKey]) { Invoke-GiveBackStep ('removing HKLM\' + $UninstallKey) { Remove-RegistryKey $UninstallKey } $notes }
    foreach ($chain in $FolderChains) {
        $created = @($chain | Where-Object { -not $Presence.Paths[$_] }) | Select-Object -First 1
        if ($null -ne $created -and (Test-Path -LiteralPath $created)) {
            Invoke-GiveBackStep ('removing ' + $created) { Remove-Item -LiteralPath $created -Recurse -Force } $notes
        }
        foreach ($folder in $chain) {
            if ($Presence.Access.ContainsKey($folder) -and (Get-AccessText $folder) -ne $Presence.Access[$folder]) {
                Invoke-GiveBackStep ('restoring the owner and access list of ' + $folder) {
                    $sections = [System.Security.AccessControl.AccessControlSections]::Owner -bor [System.Security.AccessControl.AccessControlSections]::Access
                    $acl = Get-Acl -LiteralPath $folder
                    $acl.SetSecurityDescriptorSddlForm($Presence.Access[$folder], $sections)
                    Set-Acl -LiteralPath $folder -AclObject $acl
                } $notes
            }
        }
    }
    if ($Presence.Paths[$BridgeLogFolder]) {
        Invoke-GiveBackStep 'restoring the bridge log folder' {
            foreach ($file in @(Get-ChildItem -LiteralPath $BridgeLogFolder -File -Recurse -Force)) {
                if (-not $Presence.Logs.ContainsKey($file.FullName)) { Remove-Item -LiteralPath $file.FullName -Force }
            }
            foreach ($path in $Presence.Logs.Keys) { [System.IO.File]::WriteAllBytes($path, $Presence.Logs[$path]) }
        } $notes
    }
    foreach ($folder in @(Get-SetupFolders | Where-Object { $Presence.SetupFolders -notcontains $_ })) {
        Invoke-GiveBackStep ('removing ' + $folder) { Remove-Item -LiteralPath $folder -Recurse -Force } $notes
    }
    foreach ($note in $notes) { Say ('    note: ' + $note) }

    $after = Get-Inventory
    $was = New-Object 'System.Collections.Generic.HashSet[string]' ([System.StringComparer]::Ordinal)
    $now = New-Object 'System.Collections.Generic.HashSet[string]' ([System.StringComparer]::Ordinal)
    foreach ($item in $Inventory) { $null = $was.Add($item) }
    foreach ($item in $after) { $null = $now.Add($item) }
    $differences = @()
    foreach ($item in $Inventory) { if (-not $now.Contains($item)) { $differences += 'was: ' + $item } }
    foreach ($item in $after) { if (-not $was.Contains($item)) { $differences += 'now: ' + $item } }
    return , $differences
}

# The Motorola side as its installer leaves it: the libraries, their 32-bit class
# registrations on them, and CPS in its folder.
function Initialize-MotorolaWorld {
    foreach ($class in $Classes) {
        Copy-Item -LiteralPath (Join-Path $Bundle $class.File) -Destination (Get-OriginalPath $class) -Force
        Set-Registration $class (Get-OriginalPath $class)
    }
    $null = New-Item -ItemType Directory -Path $CpsFolder -Force
    Copy-Item -LiteralPath (Join-Path $Bundle 'gp300.exe') -Destination $Gp300 -Force
}

# ---- the results file ---------------------------------------------------------------------

function Format-Field($Value) { return ([string]$Value) -replace "[`t`r`n]", ' ' }

function Get-PlatformRecord {
    $current = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion'
    $items = @(
        @('windows-product', { Get-RegistryText $current 'ProductName' }),
        @('windows-version', {
                $value = Get-RegistryText $current 'DisplayVersion'
                if (-not $value) { $value = Get-RegistryText $current 'ReleaseId' }
                if (-not $value) { $value = [Environment]::OSVersion.Version.ToString() }
                $value
            }),
        @('windows-build', { Get-RegistryText $current 'CurrentBuildNumber' }),
        @('windows-revision', { Get-RegistryText $current 'UBR' }),
        @('native-architecture', {
                $value = [HarluneDesktop]::NativeMachine()
                if (-not $value) { $value = 'unknown: IsWow64Process2 is not available' }
                $value
            }),
        # What the installer script reads to tell the machine's architecture.
        @('installer-architecture', { [Environment]::GetEnvironmentVariable('PROCESSOR_ARCHITECTURE', 'Machine') }),
        @('process-architecture', {
                $information = 'System.Runtime.InteropServices.RuntimeInformation' -as [type]
                $names = @{ AMD64 = 'X64'; x86 = 'X86'; ARM64 = 'Arm64' }
                if ($null -ne $information) { $information::ProcessArchitecture.ToString() }
                elseif ($names.ContainsKey([string]$env:PROCESSOR_ARCHITECTURE)) { $names[$env:PROCESSOR_ARCHITECTURE] }
                else { $env:PROCESSOR_ARCHITECTURE }
            }),
        @('powershell-version', { $PSVersionTable.PSVersion.ToString() }),
        @('powershell-edition', { if ($PSVersionTable.PSEdition) { $PSVersionTable.PSEdition } else { 'Desktop' } }),
        @('clr-version', { if ($PSVersionTable.CLRVersion) { $PSVersionTable.CLRVersion.ToString() } else { [Environment]::Version.ToString() } }),
        @('display-language', { (Get-UICulture).Name }),
        @('wine', { if ((Test-RegistryKey 'SOFTWARE\Wine') -or [HarluneDesktop]::NtdllIsWine()) { 'yes' } else { 'no' } }),
        @('date', { [DateTime]::UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", [System.Globalization.CultureInfo]::InvariantCulture) }),
        @('setup-sha256', { Get-FileDigest $Setup }),
        # One digest for the payload: SHA-256 of the UTF-8 text that names each
        # payload file with its digest, "<name> <digest>" and a line feed per
        # file, in the order HARLUNE.dll, install.ps1, Documentation.html.
        @('payload-sha256', {
                $text = -join @(foreach ($name in $PayloadNames) { $name + ' ' + (Get-PayloadDigest $name) + "`n" })
                Get-BytesDigest ([System.Text.Encoding]::UTF8.GetBytes($text))
            }),
        @('driver-sha256', { Get-FileDigest $DriverFile }),
        @('radio', { if ($ComPort) { $ComPort } else { 'none' } })
    )
    $record = New-Object System.Collections.ArrayList
    foreach ($item in $items) {
        try { $value = [string](& $item[1]) } catch { $value = 'unreadable: ' + $_.Exception.Message }
        if (-not $value -and $item[0] -ne 'windows-revision') { $value = 'unreadable: empty' }
        $null = $record.Add(@($item[0], $value))
    }
    return , $record.ToArray()
}

# Written whole to a file beside the results file, then moved over it.
function Write-Results($Platform, $Machine) {
    $lines = New-Object System.Collections.ArrayList
    $null = $lines.Add("format`tharlune-system-results`t2")
    foreach ($pair in $Platform) { $null = $lines.Add("platform`t" + $pair[0] + "`t" + (Format-Field $pair[1])) }
    foreach ($row in $script:Rows) {
        $null = $lines.Add((@('scenario', $row.Number, (Format-Field $row.Title), $row.Result, $row.Seconds, (Format-Field $row.Detail)) -join "`t"))
    }
    $null = $lines.Add((@('machine', $Machine.State, (Format-Field $Machine.Detail)) -join "`t"))
    $temporary = $Results + '.partial'
    [System.IO.File]::WriteAllText($temporary, (($lines -join "`n") + "`n"), (New-Object System.Text.UTF8Encoding $false))
    Move-Item -LiteralPath $temporary -Destination $Results -Force
}

# ---- a probe of the waits, for the tests of this driver ----------------------------------

function ConvertTo-EncodedCommand([string]$Command) { return [Convert]::ToBase64String([System.Text.Encoding]::Unicode.GetBytes($Command)) }

function Invoke-WaitProbe {
    $caption = 'Harlune wait probe'
    $message = 'This box stays open until the driver ends the program that shows it.'
    $showBox = "Add-Type -AssemblyName System.Windows.Forms; `$null = [System.Windows.Forms.MessageBox]::Show('" + $message + "', '" + $caption + "')"
    $starter = "Start-Process -FilePath '" + $ConsolePowerShell + "' -ArgumentList '-NoProfile -EncodedCommand " + (ConvertTo-EncodedCommand $showBox) + "' -NoNewWindow -Wait"
    $arguments = '-NoProfile -EncodedCommand ' + (ConvertTo-EncodedCommand $starter)
    Invoke-Scenario 1 'A box during a quiet run ends the wait at once' {
        $process = Start-Program $ConsolePowerShell $arguments -NoWindow
        $null = Wait-Program $process 'the quiet run' (Get-Limit 'Setup')
    }
    Invoke-Scenario 2 'A box that nobody answers ends the wait at its limit' {
        $process = Start-Program $ConsolePowerShell $arguments -NoWindow
        $null = Wait-Box $process $caption 'the probe box'
        $null = Wait-Program $process 'the interactive run' (Get-Limit 'Setup') -BoxesExpected
    }
    Invoke-Scenario 3 'No box of the probe is left open' {
        $watch = [System.Diagnostics.Stopwatch]::StartNew()
        while (@([HarluneDesktop]::Windows() | Where-Object { $_.Title -ceq $caption }).Count -gt 0) {
            Assert-True ($watch.Elapsed.TotalSeconds -lt (Get-Limit 'Exit')) ('a probe box is still open: ' + (Get-WindowList))
            Start-Sleep -Milliseconds 250
        }
    }
    $outputFile = Join-Path $TempFolder 'harlune-probe-output.txt'
    Invoke-Scenario 4 'A program still running when its scenario fails is named and ended' {
        $null = Start-CapturedProgram $ConsolePowerShell '-NoProfile -Command Start-Sleep -Seconds 600' $outputFile
        throw 'the probe fails while its program runs'
    }
    Remove-Item -LiteralPath $outputFile -Force -ErrorAction SilentlyContinue
}

# ---- the run ---------------------------------------------------------------------------------

if ($ProbeWaits) {
    $script:CannotRun = Initialize-Desktop
    Invoke-WaitProbe
    if ($script:Failed -gt 0) { exit 1 }
    exit 0
}

$refusals = @(Test-CleanMachine)
if ($refusals.Count -gt 0) {
    Say ('Refused: this machine is not one the system test can give back as it found it; nothing was changed. Run it only on a disposable machine without CPS.')
    foreach ($refusal in $refusals) { Say ('  - ' + $refusal) }
    exit 2
}

$script:CannotRun = Initialize-Desktop
if ($script:CannotRun) { Say ('No scenario can run: ' + $script:CannotRun) }
$RadioReply = ''
if ($ComPort) {
    $radio = [System.IO.File]::ReadAllText((Join-Path $Bundle 'radio.json')) | ConvertFrom-Json
    $RadioReply = $radio.default.reply.Replace(' ', '').ToLowerInvariant()
}
$platform = Get-PlatformRecord
$machine = @{ State = 'differences'; Detail = 'the run ended before the machine was given back' }
$inventory = Get-Inventory
$presence = Get-Presence
try {
    if (-not $script:CannotRun) { Initialize-MotorolaWorld }
    $Pristine = Get-MachineState
    $Everything = @('Registration ESBEP', 'Registration SBEP', 'CPS folder', 'Uninstall entry', 'Manifest')

    Invoke-Scenario 1 'Before installation: the CPS stand-in fails at the device open, check reports ReadyToInstall, uninstall refuses; nothing changes' {
        Assert-CpsWithoutBridge
        Assert-Equal (Invoke-Setup '/check /quiet') 0 'setup /check /quiet exit code'
        Assert-ConsoleCheck (Join-Path $PayloadFolder 'install.ps1') 'ReadyToInstall' 0
        Assert-Equal (Invoke-Setup '/uninstall /quiet') 1 'setup /uninstall /quiet exit code'
        $run = Invoke-Program $ConsolePowerShell ('-NoProfile -ExecutionPolicy Bypass -File "' + (Join-Path $PayloadFolder 'install.ps1') + '" -Mode Uninstall -Quiet') 'the console Uninstall' 'Console'
        Assert-Equal $run.ExitCode 1 'console Uninstall exit code'
        Assert-Equal $run.Output.Trim() 'The installation manifest was not found. No changes were made.' 'console Uninstall message'
        Assert-SameState $Pristine (Get-MachineState) @($Pristine.Keys)
    }

    Invoke-Scenario 2 'setup /quiet installs; the CPS stand-in reads the radio through the bridge' -ReadsRadio {
        Assert-Equal (Invoke-Setup '/quiet') 0 'setup /quiet exit code'
        Assert-Installed
        Assert-NewLogLines @(Get-InstalledLine) 'the installation'
        Assert-CpsThroughBridge
    }

    Invoke-Scenario 3 'setup /check /quiet gives 0; Check from a console reports InstalledHealthy; nothing changes' {
        $before = Get-MachineState
        Assert-Equal (Invoke-Setup '/check /quiet') 0 'setup /check /quiet exit code'
        Assert-ConsoleCheck (Join-Path $InstallRoot 'install.ps1') 'InstalledHealthy' 0
        Assert-SameState $before (Get-MachineState) @($before.Keys)
        Assert-NewLogLines @() 'the checks'
    }

    Invoke-Scenario 4 'A registration set back by a CPS repair: check gives 2, setup repairs it' -ReadsRadio {
        Set-Registration $Classes[1] (Get-OriginalPath $Classes[1])
        Assert-Equal (Invoke-Setup '/check /quiet') 2 'setup /check /quiet exit code before the repair'
        Assert-ConsoleCheck (Join-Path $InstallRoot 'install.ps1') 'RepairNeeded' 2
        Assert-Equal (Invoke-Setup '/quiet') 0 'setup /quiet exit code (repair)'
        Assert-Equal (Invoke-Setup '/check /quiet') 0 'setup /check /quiet exit code after the repair'
        Assert-ConsoleCheck (Join-Path $InstallRoot 'install.ps1') 'InstalledHealthy' 0
        Assert-Installed
        Assert-NewLogLines @() 'the checks and the repair'
        Assert-CpsThroughBridge
    }

    Invoke-Scenario 5 'Uninstall as Windows Settings starts it; a reinstall afterwards' -ReadsRadio {
        $command = [string](Get-RegistryText $UninstallKey 'UninstallString')
        Assert-True ($command -match '^"([^"]+)"\s*(.*)$') ('unexpected uninstall command ' + $command)
        $program = $Matches[1]
        $arguments = $Matches[2] + ' /quiet'
        Assert-Equal $program (Join-Path $InstallRoot 'Setup.exe') 'uninstall program'
        $before = Get-MachineState
        $manifestDigest = Get-FileDigest $Manifest
        Assert-Equal (Invoke-Setup $arguments $program) 0 'uninstall exit code'
        Assert-SameState $Pristine (Get-MachineState) $Everything
        Assert-SameState $before (Get-MachineState) @('Install folder', 'Backup folders')
        $archives = @(Get-ChildItem -LiteralPath $DataRoot -Filter 'uninstalled-*.json' -Force | Where-Object { (', ' + $before['Archived manifests'] + ', ') -notlike ('*, ' + $_.Name + ', *') })
        Assert-Equal $archives.Count 1 'new archived manifests'
        Assert-Equal (Get-FileDigest $archives[0].FullName) $manifestDigest 'archived manifest against the manifest before the uninstall'
        Assert-NewLogLines @() 'the uninstall'
        Assert-CpsWithoutBridge
        Assert-Equal (Invoke-Setup '/quiet') 0 'reinstall exit code'
        Assert-Installed
        Assert-NewLogLines @(Get-InstalledLine) 'the reinstall'
        Assert-CpsThroughBridge
    }

    Invoke-Scenario 6 'Interactive: the confirmation and the result box, read and answered by their control IDs' {
        $confirmCaption = $Title + ' ' + $Version
        $credit = @(('Made by ' + $Settings['MAKER_NAME']), $Settings['AUTHOR_CREDIT'], $Settings['CONTACT_EMAIL'], $Settings['WEBSITE']) -join "`n"
        $confirmText = "Install the CPS communication bridge for Windows ARM?`n`nClose CPS before continuing. The installer will back up the previous configuration. It does not change radio settings or the USB driver.`n`n" + $credit
        $resultText = "The module has been verified. CPS registration is correct; it was repaired automatically if necessary.`r`n`r`n" +
            'Made by ' + $Settings['MAKER_NAME'] + ' - ' + $Settings['AUTHOR_CREDIT'] + "`r`nEmail: " + $Settings['CONTACT_EMAIL'] + "`r`nWebsite: " + $Settings['WEBSITE']
        $folders = Get-SetupFolders
        $process = Start-Program $Setup ''
        $box = Wait-Box $process $confirmCaption 'confirmation'
        Assert-Box $box 'confirmation' $confirmText 'question' @(6, 7) 7
        Push-BoxButton $box 'confirmation' 6
        $box = Wait-Box $process $Title 'result box'
        Assert-Box $box 'result box' $resultText 'information' @(1) 1
        Push-BoxButton $box 'result box' 1
        Assert-Equal (Wait-Setup $process 'the interactive setup' $folders) 0 'interactive setup exit code'
        Assert-Installed
        Assert-NewLogLines @() 'the repeat installation'
    }

    Invoke-Scenario 7 'A CPS-folder HARLUNE.dll held by another program: exit 1 after the preparation, the machine as before' {
        Assert-Equal (Invoke-Setup '/uninstall /quiet') 0 'uninstall exit code'
        Assert-NewLogLines @() 'the uninstall'
        [System.IO.File]::WriteAllText($CpsBridge, 'an earlier bridge build that another program has loaded')
        $before = Get-MachineState
        # Open for reading and shared for reading only, as a loaded library is: it can
        # be backed up but not replaced.
        $holder = [System.IO.File]::Open($CpsBridge, [System.IO.FileMode]::Open, [System.IO.FileAccess]::Read, [System.IO.FileShare]::Read)
        try {
            Assert-Equal (Invoke-Setup '/quiet') 1 'setup /quiet exit code'
        } finally {
            $holder.Dispose()
        }
        Assert-SameState $before (Get-MachineState) @('Registration ESBEP', 'Registration SBEP', 'CPS folder', 'Uninstall entry', 'Manifest', 'Install folder', 'Archived manifests')
        $newBackups = @(Get-ChildItem -LiteralPath $DataRoot -Filter 'backup-*' -Force | Where-Object { (', ' + $before['Backup folders'] + ', ') -notlike ('*, ' + $_.Name + ', *') })
        Assert-Equal $newBackups.Count 1 'new backup folders (the preparation before the commit makes one)'
        Assert-True (Test-Path -LiteralPath (Join-Path $newBackups[0].FullName 'before.json')) ('no before.json in the new backup folder ' + $newBackups[0].FullName)
        $newLines = @(Get-NewLogLines)
        Assert-Equal $newLines.Count 1 'installation.log lines added by the failed installation'
        Say ('    installation.log: ' + $newLines[0])
        Assert-True ((ConvertTo-StampFree $newLines[0]).StartsWith('ERROR <time> ')) ('the new installation.log line is not an ERROR line with its time stamp: ' + $newLines[0])
        Assert-True ($newLines[0].IndexOf($CpsBridge, [System.StringComparison]::OrdinalIgnoreCase) -ge 0) ('the ERROR line does not name ' + $CpsBridge + ': ' + $newLines[0])
        Remove-Item -LiteralPath $CpsBridge -Force
        Assert-CpsWithoutBridge
    }
} finally {
    $ended = Stop-Running
    if ($ended) { Say ('    ' + $ended) }
    if ($Keep) {
        $machine = @{ State = 'kept'; Detail = '' }
        Say 'machine: kept as the run left it (-Keep)'
    } else {
        try {
            $differences = Restore-Machine $inventory $presence
            if ($differences.Count -eq 0) {
                $machine = @{ State = 'given-back'; Detail = '' }
                Say 'machine: given back as the inventory before the run found it'
            } else {
                $machine = @{ State = 'differences'; Detail = ($differences -join '; ') }
                Say 'machine: differs from the inventory before the run:'
                foreach ($difference in $differences) { Say ('    ' + $difference) }
            }
        } catch {
            $machine = @{ State = 'differences'; Detail = 'the give-back failed: ' + $_.Exception.Message }
            Say ('machine: ' + $machine.Detail)
        }
    }
    Write-Results $platform $machine
}
if ($script:Failed -gt 0 -or $machine.State -eq 'differences') { exit 1 }
exit 0
