#pragma once

/** What the alert stand-in answers, and how often it was asked. */
namespace AlertStandIn
{
extern int nextAnswer; // 1 clicks "Reset File", 0 clicks "OK"
extern int alertsShown;
} // namespace AlertStandIn
