#include "app/QuitSignals.h"

namespace QuitSignals
{
void install (std::function<void()>) {}
} // namespace QuitSignals
