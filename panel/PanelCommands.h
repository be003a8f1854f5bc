#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The commands of a window without a menu: each with its names, its default key and what it
    does, added once; and the command manager that turns their keys into calls. */
class PanelCommands final : public juce::ApplicationCommandTarget
{
public:
    struct Command
    {
        juce::CommandID id;
        const char* name;
        const char* description;
        const char* category;
        int key;
        juce::ModifierKeys modifiers;
        std::function<void()> perform;
        /** Whether the command takes its key now; always when empty. */
        std::function<bool()> isActive = nullptr;
    };

    /** Registers the commands and listens for their keys on the component (and, once it is
        on the desktop, on its window). */
    PanelCommands (juce::Component& owner, std::vector<Command> commandsToOffer);
    ~PanelCommands() override;

    juce::ApplicationCommandManager& getCommandManager() { return commandManager; }

    /** The owner moved into another window: its keys are listened for there. */
    void ownerHierarchyChanged();

    /** A component inside the owner that takes some of the commands' keys for itself (a list
        box takes Delete while it has the focus) hears them as commands first. It must outlive
        this object or be deleted after it removed itself. */
    void listenBefore (juce::Component& child);

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commandIds) override;
    void getCommandInfo (juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

private:
    const Command* find (juce::CommandID id) const;

    juce::Component& owner;
    std::vector<Command> commands;
    juce::ApplicationCommandManager commandManager;
    juce::Component::SafePointer<juce::Component> keyListenerHost;
    std::vector<juce::Component::SafePointer<juce::Component>> childrenListenedTo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelCommands)
};
