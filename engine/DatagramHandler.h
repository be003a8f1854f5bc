#pragma once

#include "engine/Decisions.h"

#include <cstddef>

/** Where the answers to a datagram go: out of the socket it came in on. */
class Replies
{
public:
    virtual ~Replies() = default;

    /** Sends without waiting, on the thread that received the datagram; false when it cannot
        go now (the socket's buffer is full) or at all: the answer is then dropped. */
    virtual bool send (const void* data, size_t size, const SenderAddress& to) = 0;
};

/** Takes each datagram the port receives, on the thread that received it, one at a time:
    the TCP input's packets, on a thread of their own, are never handed over at the same time
    as the UDP input's datagrams. */
class DatagramHandler
{
public:
    virtual ~DatagramHandler() = default;

    /** replies: where answers go (null where nothing may be answered). */
    virtual void handleDatagram (const void* data, size_t size, const SenderAddress& sender,
                                 Replies* replies) = 0;

    /** Whether this sender may send now: a TCP input asks when it accepts a connection and
        before each of its packets, and closes the connection when not. */
    virtual bool allowsSender (const SenderAddress&) { return true; }

    /** A TCP connection the input refused or closed, on the thread that calls handleDatagram. */
    virtual void connectionClosed (const SenderAddress&, DecisionRecord::Closed) {}

    /** Any thread: the input is closing, so a wait of handleDatagram in progress (for a
        window title, for the desktop to take a key) ends at once. */
    virtual void interruptWaits() {}
};
