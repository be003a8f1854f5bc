// Stands in for the program's modal alert: it answers at once with the button the fuzz
// target chose, so loading an invalid table runs the same code as with a user's click.

#include "AlertStandIn.h"

#include "table/Alerts.h"

namespace AlertStandIn
{
int nextAnswer = 0;
int alertsShown = 0;
} // namespace AlertStandIn

namespace Alerts
{
int runWarning (const juce::String&, const juce::String&, const std::vector<Button>&)
{
    ++AlertStandIn::alertsShown;
    return AlertStandIn::nextAnswer;
}
} // namespace Alerts
