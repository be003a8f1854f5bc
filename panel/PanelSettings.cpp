/*
 * Converts between the stored texts and the typed settings of the panel. Reading gives a missing
 * or unusable value a fallback, and writing uses forms that reading understands. The sender filter
 * itself is not stored: it is built again from its text on each read.
 */
#include "panel/PanelSettings.h"

#include "panel/PortText.h"
#include "panel/SettingsFormat.h"

namespace Name = SettingsFormat::Name;

PanelSettings PanelSettings::readFrom (const Settings& settings)
{
    PanelSettings stored;
    stored.port = PortText::toStored (settings.get (Name::port, "8001"));
    stored.windowTitle = settings.get (Name::windowTitle);
    stored.options.listenAddress = settings.get (Name::listenAddress);
    stored.options.allowedSendersText = settings.get (Name::allowedSenders);
    stored.monitorBounds = settings.get (Name::monitorBounds);
    stored.options.replyPort = PortText::parse (settings.get (Name::replyPort)).value_or (0);
    stored.options.replySent = settings.get (Name::replySent) == "1";
    // On unless "0" is stored, so a missing entry means on. The replySent and tcp entries work the
    // other way: only "1" turns them on.
    stored.options.advertise = settings.get (Name::zeroconf) != "0";
    stored.options.holdLimitSeconds = OptionsDialog::readHoldLimit (settings.get (Name::holdLimit))
                                          .value_or (KeyPlayer::defaultHoldLimitSeconds);
    stored.options.tcp = settings.get (Name::tcp) == "1";
    stored.options.tcpFraming = OptionsDialog::readTcpFraming (settings.get (Name::tcpFraming));

    // A list that cannot be read lets nobody in instead of everybody. Its text is kept, so the
    // options dialog can show it for correction.
    if (SenderFilter::parse (stored.options.allowedSendersText, stored.options.allowedSenders).failed())
        stored.options.allowedSenders = SenderFilter::nobody();

    return stored;
}

void PanelSettings::writeTo (Settings& settings) const
{
    settings.set (Name::port, PortText::toStored (port));
    settings.set (Name::windowTitle, windowTitle);
    settings.set (Name::listenAddress, options.listenAddress);
    settings.set (Name::allowedSenders, options.allowedSendersText);
    settings.set (Name::replyPort, juce::String (options.replyPort));
    settings.set (Name::replySent, options.replySent ? "1" : "0");
    settings.set (Name::zeroconf, options.advertise ? "1" : "0");
    settings.set (Name::holdLimit, juce::String (options.holdLimitSeconds));
    settings.set (Name::tcp, options.tcp ? "1" : "0");
    settings.set (Name::tcpFraming, juce::String ((int) options.tcpFraming));

    // Empty bounds leave the stored entry as it is.
    if (monitorBounds.isNotEmpty())
        settings.set (Name::monitorBounds, monitorBounds);
}
