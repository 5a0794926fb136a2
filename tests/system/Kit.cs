// The kit's window helpers: read the desktop through the window functions, as a
// person at the screen sees it: top-level windows with their programs, message
// boxes with their text, icon and buttons; and the programs that a program
// started. Kit.psm1 loads this file with Add-Type -Path, which compiles it with
// the C# compiler of the PowerShell that runs the kit (the .NET Framework's in
// Windows PowerShell 5.1), so it keeps to C# 5.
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
