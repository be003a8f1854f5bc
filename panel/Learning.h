#pragma once

#include "engine/Dispatcher.h"
#include "table/OscKeyTable.h"

#include <juce_core/juce_core.h>

#include <functional>

/** Learn: with one row of the table selected, the next message received fills that row of
    the edited copy (its address and data test). The row is followed, not its number: a sort
    keeps it, while deleting it or loading the table again cancels Learn and says why. The
    dispatcher keeps a copy of the message on the input thread; poll picks it up on the
    message thread. */
class Learning final
{
public:
    Learning (Dispatcher& dispatcherToAsk, OscKeyTable& tableToFill);
    ~Learning();

    /** Starts learning into the selected row, or cancels when learning already. */
    void toggle();
    void cancel();
    bool isLearning() const noexcept { return learningRow != nullptr; }

    /** Fills the row once a message has been kept; called a few times a second. */
    void poll();

    /** Appends a row filled from the message, as Learn fills one. */
    void addRowFrom (const OscMessage& message);

    /** What the panel says about Learn: empty while it says nothing. */
    const juce::String& getStatus() const noexcept { return status; }
    std::function<void()> onStatusChanged;

    static const juce::String learningText;
    static const juce::String needsOneRowText;
    static const juce::String rowDeletedText;
    static const juce::String tableReloadedText;

private:
    void setStatus (const juce::String& text);
    void stop (const juce::String& text);
    void fillRow (juce::XmlElement& row, const OscMessage& message);

    Dispatcher& dispatcher;
    OscKeyTable& table;
    juce::XmlElement* learningRow = nullptr; // a row of the edited copy while learning
    juce::String status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Learning)
};
