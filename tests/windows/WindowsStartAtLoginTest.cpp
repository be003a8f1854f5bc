// Start at login on Windows: the per-user Run value is written, read back from the registry
// and removed. Whatever value the prefix held before is put back afterwards.

#include "system/StartAtLogin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

namespace
{
const wchar_t* const runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/** The Run value "Mirvane", read with the registry functions themselves. */
std::optional<std::wstring> readRunValue()
{
    wchar_t buffer[2048] = {};
    DWORD size = sizeof (buffer);

    if (RegGetValueW (HKEY_CURRENT_USER, runKey, L"Mirvane", RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;

    return std::wstring (buffer);
}

void deleteRunValue()
{
    HKEY key = nullptr;

    if (RegOpenKeyExW (HKEY_CURRENT_USER, runKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    {
        RegDeleteValueW (key, L"Mirvane");
        RegCloseKey (key);
    }
}

void writeRunValue (const std::wstring& value)
{
    RegSetKeyValueW (HKEY_CURRENT_USER, runKey, L"Mirvane", REG_SZ, value.c_str(),
                     (DWORD) ((value.size() + 1) * sizeof (wchar_t)));
}

class WindowsStartAtLogin : public testing::Test
{
protected:
    void SetUp() override
    {
        before = readRunValue();
        deleteRunValue();
    }

    void TearDown() override
    {
        deleteRunValue();

        if (before)
            writeRunValue (*before);
    }

    std::optional<std::wstring> before;
};
} // namespace

TEST_F (WindowsStartAtLogin, TurningOnWritesTheRunValueAndTurningOffRemovesIt)
{
    ASSERT_FALSE (StartAtLogin::isEnabled());

    ASSERT_TRUE (StartAtLogin::setEnabled (true));

    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto value = readRunValue();
    ASSERT_TRUE (value.has_value());
    EXPECT_EQ (juce::String (value->c_str()), "\"" + program + "\" --hidden");
    EXPECT_TRUE (StartAtLogin::isEnabled());

    ASSERT_TRUE (StartAtLogin::setEnabled (false));
    EXPECT_FALSE (readRunValue().has_value());
    EXPECT_FALSE (StartAtLogin::isEnabled());

    EXPECT_TRUE (StartAtLogin::setEnabled (false)); // off stays off
}

TEST_F (WindowsStartAtLogin, TheStateIsReadFromTheRegistry)
{
    ASSERT_TRUE (StartAtLogin::setEnabled (true));

    deleteRunValue(); // removed by hand, say with the Task Manager's start-up list
    EXPECT_FALSE (StartAtLogin::isEnabled());

    writeRunValue (L"\"C:\\Elsewhere\\Mirvane.exe\" --hidden"); // written by the installer
    EXPECT_TRUE (StartAtLogin::isEnabled());
}
