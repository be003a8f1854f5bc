#pragma once

#include "engine/Decisions.h"

#include <cstddef>

/** Takes each datagram the port receives, on the thread that received it. */
class DatagramHandler
{
public:
    virtual ~DatagramHandler() = default;

    virtual void handleDatagram (const void* data, size_t size, const SenderAddress& sender) = 0;

    /** Any thread: the input is closing, so a wait of handleDatagram in progress (for a
        window title, for the desktop to take a key) ends at once. */
    virtual void interruptWaits() {}
};
