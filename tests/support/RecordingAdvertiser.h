#pragma once

#include "system/ZeroconfAdvertiser.h"

#include <mutex>
#include <optional>
#include <vector>

/** An advertiser that tells no network: it keeps what it was asked, in order (nothing for a
    withdrawal), and reports the status a test sets. */
class RecordingAdvertiser final : public ZeroconfAdvertiser
{
public:
    void advertise (const Service& service) override { requests.push_back (service); }
    void withdraw() override { requests.push_back (std::nullopt); }

    Status getStatus() const override
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        return status;
    }

    void setStatus (const Status& newStatus)
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        status = newStatus;
    }

    /** What is advertised after the last request. */
    std::optional<Service> current() const { return requests.empty() ? std::nullopt : requests.back(); }

    std::vector<std::optional<Service>> requests;

private:
    mutable std::mutex statusLock;
    Status status;
};
