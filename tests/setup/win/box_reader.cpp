// Reads and answers a message box of another program, as a person at the screen
// would see and press it:
//   box_reader read <caption>            waits up to 60 s for the box, prints it
//   box_reader press <caption> <id>      clicks the button with that control id
// "read" prints one line per item, UTF-8: "caption=", "text=" (line feeds as \n),
// "icon", "button=<id> <label>" and "default=<id>" (the button drawn as the
// default, which Enter presses). Exit code 0, or 1 when no box
// with that caption appeared.
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Item {
    std::wstring className;
    std::wstring text;
    int id;
    LONG style;
};

void Print(const std::wstring& line)
{
    std::wstring text = line + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring Escaped(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n') out += L"\\n";
        else if (c == L'\r') out += L"\\r";
        else out += c;
    }
    return out;
}

BOOL CALLBACK Collect(HWND child, LPARAM parameter)
{
    auto* items = reinterpret_cast<std::vector<Item>*>(parameter);
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    int length = GetWindowTextLengthW(child);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(child, &text[0], length + 1);
    text.resize(static_cast<size_t>(length));
    items->push_back(Item{className, text, GetDlgCtrlID(child), GetWindowLongW(child, GWL_STYLE)});
    return TRUE;
}

HWND WaitForBox(const wchar_t* caption)
{
    for (int tries = 0; tries < 600; ++tries) {
        HWND box = FindWindowW(L"#32770", caption);
        if (box != nullptr && IsWindowVisible(box)) return box;
        Sleep(100);
    }
    return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return 2;
    std::wstring action = argv[1];
    HWND box = WaitForBox(argv[2]);
    if (box == nullptr) return 1;
    if (action == L"press" && argc >= 4) {
        HWND button = GetDlgItem(box, _wtoi(argv[3]));
        if (button == nullptr) return 1;
        SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    std::vector<Item> items;
    EnumChildWindows(box, Collect, reinterpret_cast<LPARAM>(&items));
    wchar_t caption[256] = {};
    GetWindowTextW(box, caption, 256);
    Print(std::wstring(L"caption=") + caption);
    for (const Item& item : items) {
        bool isStatic = lstrcmpiW(item.className.c_str(), L"Static") == 0;
        if (isStatic && (item.style & SS_TYPEMASK) == SS_ICON) {
            Print(L"icon");
        } else if (isStatic && !item.text.empty()) {
            Print(L"text=" + Escaped(item.text));
        } else if (lstrcmpiW(item.className.c_str(), L"Button") == 0) {
            Print(L"button=" + std::to_wstring(item.id) + L" " + item.text);
            if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) Print(L"default=" + std::to_wstring(item.id));
        }
    }
    return 0;
}
