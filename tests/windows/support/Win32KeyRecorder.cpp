#include "Win32KeyRecorder.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

namespace
{
const wchar_t* const className = L"MirvaneTestKeyRecorder";

unsigned heldModifiers()
{
    unsigned modifiers = 0;

    if ((GetKeyState (VK_SHIFT) & 0x8000) != 0)
        modifiers |= Win32KeyRecorder::shift;

    if ((GetKeyState (VK_CONTROL) & 0x8000) != 0)
        modifiers |= Win32KeyRecorder::ctrl;

    if ((GetKeyState (VK_MENU) & 0x8000) != 0)
        modifiers |= Win32KeyRecorder::alt;

    return modifiers;
}

void handleWaitingMessages()
{
    MSG message;

    while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&message);
        DispatchMessageW (&message);
    }
}
} // namespace

struct Win32KeyRecorder::Impl
{
    HWND window = nullptr;
    std::vector<Event> events;

    static LRESULT CALLBACK windowProc (HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE)
        {
            const auto* create = reinterpret_cast<CREATESTRUCTW*> (lParam);
            SetWindowLongPtrW (hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (create->lpCreateParams));
        }

        auto* self = reinterpret_cast<Impl*> (GetWindowLongPtrW (hwnd, GWLP_USERDATA));

        if (self != nullptr)
        {
            switch (message)
            {
                case WM_KEYDOWN:
                case WM_SYSKEYDOWN:
                case WM_KEYUP:
                case WM_SYSKEYUP:
                {
                    Event event;
                    event.kind =
                        (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) ? Event::keyDown : Event::keyUp;
                    event.code = (unsigned) wParam;
                    event.extended = ((lParam >> 24) & 1) != 0;
                    event.scanCode = (unsigned) ((lParam >> 16) & 0xFF);
                    event.modifiers = heldModifiers();
                    self->events.push_back (event);
                    return 0; // no menu activation by Alt
                }
                case WM_CHAR:
                case WM_SYSCHAR:
                {
                    Event event;
                    event.kind = Event::character;
                    event.code = (unsigned) wParam;
                    event.modifiers = heldModifiers();
                    self->events.push_back (event);
                    return 0;
                }
                default:
                    break;
            }
        }

        return DefWindowProcW (hwnd, message, wParam, lParam);
    }

    static void registerClass()
    {
        static const bool registered = []
        {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof (windowClass);
            windowClass.lpfnWndProc = &Impl::windowProc;
            windowClass.hInstance = GetModuleHandleW (nullptr);
            windowClass.hCursor = LoadCursorW (nullptr, reinterpret_cast<LPCWSTR> (IDC_ARROW));
            windowClass.hbrBackground = reinterpret_cast<HBRUSH> (COLOR_WINDOW + 1);
            windowClass.lpszClassName = className;
            return RegisterClassExW (&windowClass) != 0;
        }();

        (void) registered;
    }
};

Win32KeyRecorder::Win32KeyRecorder (const std::wstring& title)
    : impl (std::make_unique<Impl>())
{
    Impl::registerClass();
    impl->window = CreateWindowExW (0, className, title.c_str(), WS_OVERLAPPEDWINDOW, 200, 200, 480, 240,
                                    nullptr, nullptr, GetModuleHandleW (nullptr), impl.get());
}

Win32KeyRecorder::~Win32KeyRecorder()
{
    if (impl->window != nullptr)
        DestroyWindow (impl->window);

    handleWaitingMessages();
}

bool Win32KeyRecorder::bringToFront (int timeoutMilliseconds)
{
    if (impl->window == nullptr)
        return false;

    ShowWindow (impl->window, SW_SHOW);

    // The window manager maps the window and moves the focus in its own time: the window is in
    // front only once it has stayed there for a while.
    constexpr DWORD settleMilliseconds = 300;
    const auto start = GetTickCount();
    DWORD inFrontSince = 0;
    bool inFront = false;

    while (GetTickCount() - start < (DWORD) timeoutMilliseconds)
    {
        if (GetForegroundWindow() == impl->window && GetFocus() == impl->window)
        {
            if (! inFront)
                inFrontSince = GetTickCount();

            inFront = true;

            if (GetTickCount() - inFrontSince >= settleMilliseconds)
            {
                impl->events.clear();
                return true;
            }
        }
        else
        {
            inFront = false;
            SetForegroundWindow (impl->window);
            SetFocus (impl->window);
        }

        handleMessagesFor (20);
    }

    return false;
}

std::vector<Win32KeyRecorder::Event> Win32KeyRecorder::waitForKeyEvents (size_t count,
                                                                         int timeoutMilliseconds)
{
    const auto end = GetTickCount() + (DWORD) timeoutMilliseconds;

    while (keyEventsOf (impl->events).size() < count && GetTickCount() <= end)
        handleMessagesFor (10);

    // A character follows its key-down: give it a moment to arrive.
    handleMessagesFor (30);

    std::vector<Event> result;
    result.swap (impl->events);
    return result;
}

void Win32KeyRecorder::setTitle (const std::wstring& title)
{
    SetWindowTextW (impl->window, title.c_str());
}

void Win32KeyRecorder::handleMessagesFor (int milliseconds)
{
    const auto end = GetTickCount() + (DWORD) milliseconds;

    for (;;)
    {
        handleWaitingMessages();
        const auto now = GetTickCount();

        if (now >= end)
            break;

        MsgWaitForMultipleObjects (0, nullptr, FALSE, end - now, QS_ALLINPUT);
    }
}

std::vector<Win32KeyRecorder::Event> keyEventsOf (const std::vector<Win32KeyRecorder::Event>& events)
{
    std::vector<Win32KeyRecorder::Event> keys;

    for (const auto& event : events)
        if (event.kind != Win32KeyRecorder::Event::character)
            keys.push_back (event);

    return keys;
}

std::string typedText (const std::vector<Win32KeyRecorder::Event>& events)
{
    std::wstring text;

    for (const auto& event : events)
        if (event.kind == Win32KeyRecorder::Event::character)
            text += (wchar_t) event.code;

    if (text.empty())
        return {};

    const auto size =
        WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
    std::string utf8 ((size_t) size, '\0');
    WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::string describe (const Win32KeyRecorder::Event& event)
{
    char line[64] = {};

    if (event.kind == Win32KeyRecorder::Event::character)
    {
        std::snprintf (line, sizeof (line), "char 0x%02x", event.code);
        return line;
    }

    std::string modifiers;

    for (const auto& [bit, letter] : {std::pair<unsigned, const char*>{Win32KeyRecorder::ctrl, "C"},
                                      {Win32KeyRecorder::alt, "A"},
                                      {Win32KeyRecorder::shift, "S"}})
        if ((event.modifiers & bit) != 0)
            modifiers += (modifiers.empty() ? "" : "+") + std::string (letter);

    std::snprintf (line, sizeof (line), "%s 0x%02x%s mods=%s",
                   event.kind == Win32KeyRecorder::Event::keyDown ? "down" : "up", event.code,
                   event.extended ? " ext" : "", modifiers.empty() ? "-" : modifiers.c_str());
    return line;
}

std::string describe (const std::vector<Win32KeyRecorder::Event>& events)
{
    std::string text;

    for (const auto& event : events)
        text += describe (event) + "\n";

    return text;
}

void PrintTo (const Win32KeyRecorder::Event& event, std::ostream* out)
{
    *out << describe (event);
}
