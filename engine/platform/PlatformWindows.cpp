// The Windows platform layer: SendInput, GetForegroundWindow and GetWindowTextW.

#include "engine/platform/Platform.h"
#include "engine/platform/WindowsKeyLayout.h"
#include "engine/platform/WineSupport.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{
class WindowsPlatform final : public Platform
{
public:
    Delivery sendKeyEvents (const KeyEvents::KeyEventList& events) override
    {
        if (events.isEmpty())
            return Delivery::noKey;

        INPUT inputs[KeyEvents::KeyEventList::capacity] = {};
        UINT count = 0;
        const auto layout = foregroundLayout();

        for (const auto& event : events)
        {
            auto& input = inputs[count++];
            input.type = INPUT_KEYBOARD;
            input.ki.time = 0;
            input.ki.dwExtraInfo = 0;
            input.ki.dwFlags = (event.flags & KeyEvents::keyUpFlag) != 0 ? KEYEVENTF_KEYUP : 0;

            if ((event.flags & KeyEvents::unicodeFlag) != 0)
            {
                // A character the layout has no key for: typed as itself.
                input.ki.wVk = 0;
                input.ki.wScan = event.virtualKey;
                input.ki.dwFlags |= KEYEVENTF_UNICODE;
                continue;
            }

            // The key's scan code on the layout of the window that receives it, as a keyboard
            // sends it: programs that read scan codes (games, remote desktops) see the key too.
            input.ki.wVk = event.virtualKey;
            input.ki.wScan = scanCodeOf (event.virtualKey, layout);

            if ((event.flags & KeyEvents::extendedKeyFlag) != 0)
                input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
        }

        // Fewer events inserted than given: the system refused them (another desktop, a window of
        // a higher integrity level).
        return SendInput (count, inputs, (int) sizeof (INPUT)) == count ? Delivery::sent
                                                                        : Delivery::writeFailed;
    }

    std::optional<juce::String> getForegroundWindowTitle() override
    {
        auto window = GetForegroundWindow();

        if (window == nullptr)
            return juce::String();

        WCHAR buffer[512] = {};
        SetLastError (ERROR_SUCCESS);
        auto length = GetWindowTextW (window, buffer, 512);

        // No text is an empty title, unless the call failed.
        if (length <= 0)
            return GetLastError() == ERROR_SUCCESS ? std::optional<juce::String> (juce::String())
                                                   : std::nullopt;

        // A title longer than the buffer is cut after 511 units, maybe inside a surrogate pair;
        // its first half alone is no character.
        if (length == 511 && IS_HIGH_SURROGATE (buffer[length - 1]))
            buffer[--length] = 0;

        return juce::String (
            juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (buffer)));
    }

    std::optional<KeyEvents::LayoutKey> findKeyForCharacter (char32_t character) const override
    {
        if (character > 0xFFFF)
            return std::nullopt;

        const auto layout = foregroundLayout();
        const auto keyScan = VkKeyScanExW ((WCHAR) character, layout);
        const auto keyChar =
            keyScan == -1 ? 0u : MapVirtualKeyExW (LOBYTE (keyScan), MAPVK_VK_TO_CHAR, layout);

        return WindowsKeyLayout::keyForCharacter (character, keyScan, keyChar);
    }

    bool typesCharactersOffLayout() const override { return true; }

    KeyRoute getKeyRoute() const override { return {"SendInput (Windows)", {}, {}}; }

private:
    /** The scan code of a virtual key's key; layouts that leave out the keypad digits (Wine's
        map them to the keys' other meanings only) get the scan codes every PC keyboard has. */
    static WORD scanCodeOf (std::uint16_t virtualKey, HKL layout)
    {
        if (const auto scan = MapVirtualKeyExW (virtualKey, MAPVK_VK_TO_VSC, layout) & 0xFF; scan != 0)
            return (WORD) scan;

        // VK_NUMPAD0 to VK_NUMPAD9, then VK_DECIMAL's key.
        constexpr WORD keypad[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

        if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9)
            return keypad[virtualKey - VK_NUMPAD0];

        return virtualKey == VK_DECIMAL ? 0x53 : 0;
    }

    /** The layout of the window that will receive the key, not our own thread's. */
    static HKL foregroundLayout()
    {
        return GetKeyboardLayout (GetWindowThreadProcessId (GetForegroundWindow(), nullptr));
    }
};
} // namespace

std::unique_ptr<Platform> createPlatform (PlatformMemory)
{
    // The panel asks for its platform layer while the main window is being built: the moment
    // to make sure, under Wine, that the window will repaint.
    WineSupport::startRepaintingUnderWine();
    return std::make_unique<WindowsPlatform>();
}
