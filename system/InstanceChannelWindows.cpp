// One copy per user and folder on Windows: a mutex in the session's namespace, and a
// message-only window that takes the requests on the message thread.

#include "system/InstanceChannel.h"

#include <iterator>
#include <windows.h>

namespace
{
/** What the first copy's window answers to a request it took. */
constexpr LRESULT requestTaken = 0x4d49524e; // "MIRN"

UINT requestMessage()
{
    static const auto message = RegisterWindowMessageW (L"Mirvane instance request");
    return message;
}

juce::String userName()
{
    WCHAR name[256 + 1] = {};
    DWORD length = (DWORD) std::size (name);
    return GetUserNameW (name, &length) ? juce::String (name) : juce::String();
}
} // namespace

//==============================================================================
class InstanceChannel::PlatformChannel final : public InstanceChannel::Native
{
public:
    PlatformChannel (InstanceChannel& channelToServe, const juce::File& folder)
        : channel (channelToServe)
        , name (makeName (userName(), folder.getFullPathName()))
    {
    }

    ~PlatformChannel() override
    {
        if (window != nullptr)
            DestroyWindow (window);

        if (windowClass != 0)
            UnregisterClassW (name.toWideCharPointer(), GetModuleHandleW (nullptr));

        if (mutex != nullptr)
        {
            if (owned)
                ReleaseMutex (mutex);

            CloseHandle (mutex);
        }
    }

    Claim claim() override
    {
        if (mutex == nullptr)
            mutex = CreateMutexW (nullptr, FALSE, ("Local\\" + name).toWideCharPointer());

        if (mutex == nullptr)
            return GetLastError() == ERROR_ACCESS_DENIED ? Claim::held : Claim::unavailable;

        // An abandoned mutex is one whose owner ended without letting go: it is ours now.
        const auto wait = WaitForSingleObject (mutex, 0);
        owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;

        if (owned)
            return Claim::owned;

        return wait == WAIT_TIMEOUT ? Claim::held : Claim::unavailable;
    }

    /** The owner's side: a message-only window of the channel's class on this (the message)
        thread. */
    bool listen() override
    {
        WNDCLASSEXW description{};
        description.cbSize = sizeof (description);
        description.lpfnWndProc = windowProcedure;
        description.hInstance = GetModuleHandleW (nullptr);
        description.lpszClassName = name.toWideCharPointer();
        windowClass = RegisterClassExW (&description);

        if (windowClass == 0)
            return false;

        window = CreateWindowExW (0, name.toWideCharPointer(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  description.hInstance, nullptr);

        if (window == nullptr)
            return false;

        SetWindowLongPtrW (window, GWLP_USERDATA, (LONG_PTR) this);
        return true;
    }

    /** A later start's side: lets the owner take the foreground (only the program the user
        just started may hand that on), then sends the request and waits for the answer. */
    HandOver handOver (Request request, juce::uint32 deadline) override
    {
        const auto owner = FindWindowExW (HWND_MESSAGE, nullptr, name.toWideCharPointer(), nullptr);

        if (owner == nullptr)
            return HandOver::notListening;

        DWORD ownerProcess = 0;
        GetWindowThreadProcessId (owner, &ownerProcess);
        AllowSetForegroundWindow (ownerProcess);

        const auto now = juce::Time::getMillisecondCounter();
        DWORD_PTR answer = 0;
        const auto sent = SendMessageTimeoutW (owner, requestMessage(), (WPARAM) request, 0, SMTO_ABORTIFHUNG,
                                               deadline > now ? deadline - now : 1, &answer);

        return sent != 0 && (LRESULT) answer == requestTaken ? HandOver::taken : HandOver::noAnswer;
    }

    juce::String getAddress() const override { return window != nullptr ? name : juce::String(); }

private:
    static LRESULT CALLBACK windowProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == requestMessage())
        {
            auto* native = (PlatformChannel*) GetWindowLongPtrW (window, GWLP_USERDATA);

            if (native == nullptr ||
                (wParam != (WPARAM) Request::show && wParam != (WPARAM) Request::hiddenStart))
                return 0;

            if (native->channel.onRequest != nullptr)
                native->channel.onRequest ((Request) wParam);

            return requestTaken;
        }

        return DefWindowProcW (window, message, wParam, lParam);
    }

    InstanceChannel& channel;
    juce::String name;
    HANDLE mutex = nullptr;
    bool owned = false;
    ATOM windowClass = 0;
    HWND window = nullptr;
};

//==============================================================================
std::unique_ptr<InstanceChannel::Native> InstanceChannel::createNative (InstanceChannel& channel,
                                                                        const juce::File& folder)
{
    return std::make_unique<PlatformChannel> (channel, folder);
}
