#include "engine/Session.h"

Session::Session (std::unique_ptr<Platform> platformToUse)
    : platform (std::move (platformToUse))
{
}

Session::~Session()
{
    // The input thread may be on its way through the dispatcher: it stops before anything it
    // reads goes.
    input.close();
}
