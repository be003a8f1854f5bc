#pragma once

#include <memory>

/** Stands in for a desktop's tray manager by owning the system-tray selection of the
    default screen for as long as it lives. */
class FakeTrayOwner
{
public:
    FakeTrayOwner();
    ~FakeTrayOwner();

    bool ownsSelection() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
