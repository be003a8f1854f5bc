#include "engine/Session.h"

Session::Session (std::unique_ptr<Platform> platformToUse)
    : platform (std::move (platformToUse))
{
    table.onRowsChanged = [this] { dispatcher.getKeyPlayer().tableChanged(); };
}

Session::~Session()
{
    table.onRowsChanged = nullptr;
    stopKeys();
}

void Session::stopKeys()
{
    // The input thread may be on its way through the dispatcher: it stops before the keys it
    // may still press are released.
    input.close();
    dispatcher.getKeyPlayer().stop();
}
