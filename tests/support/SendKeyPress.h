#pragma once

#include "engine/KeySending.h"

/** One key press sent through the platform layer on its own, as a datagram of one press would
    send it: the press, then Platform::flush, which hands it on. */
inline Delivery sendKeyPressAlone (Platform& platform, const juce::KeyPress& keyPress)
{
    const auto delivery = KeySending::sendKeyPress (platform, keyPress);
    platform.flush();
    return delivery;
}
