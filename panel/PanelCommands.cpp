/*
 * Offers a fixed list of commands to JUCE's command manager and runs the matching function when a
 * key arrives. The manager's key mappings are added as a key listener to the owner, to its window
 * and to chosen children, and each must lose that listener before the manager goes. The owner has
 * to call ownerHierarchyChanged() itself when it moves.
 */
#include "panel/PanelCommands.h"

PanelCommands::PanelCommands (juce::Component& ownerToServe, std::vector<Command> commandsToOffer)
    : owner (ownerToServe)
    , commands (std::move (commandsToOffer))
{
    // Calls back into getAllCommands() and getCommandInfo(), so commands must be filled by now.
    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    owner.addKeyListener (commandManager.getKeyMappings());
}

PanelCommands::~PanelCommands()
{
    owner.removeKeyListener (commandManager.getKeyMappings());

    if (keyListenerHost != nullptr)
        keyListenerHost->removeKeyListener (commandManager.getKeyMappings());

    // A child deleted earlier has left a null pointer here and is skipped.
    for (auto& child : childrenListenedTo)
        if (child != nullptr)
            child->removeKeyListener (commandManager.getKeyMappings());
}

void PanelCommands::listenBefore (juce::Component& child)
{
    // JUCE asks a component's key listeners before its own keyPressed().
    child.addKeyListener (commandManager.getKeyMappings());
    childrenListenedTo.emplace_back (&child);
}

void PanelCommands::ownerHierarchyChanged()
{
    // Keys reach the window itself when nothing in it has the focus: listen there too.
    auto* topLevel = owner.getTopLevelComponent();

    if (topLevel == keyListenerHost.getComponent())
        return;

    if (keyListenerHost != nullptr)
        keyListenerHost->removeKeyListener (commandManager.getKeyMappings());

    // An owner without a parent is its own top level and is listened to already.
    keyListenerHost = topLevel != &owner ? topLevel : nullptr;

    if (keyListenerHost != nullptr)
        keyListenerHost->addKeyListener (commandManager.getKeyMappings());
}

const PanelCommands::Command* PanelCommands::find (juce::CommandID id) const
{
    for (const auto& command : commands)
        if (command.id == id)
            return &command;

    return nullptr;
}

void PanelCommands::getAllCommands (juce::Array<juce::CommandID>& commandIds)
{
    for (const auto& command : commands)
        commandIds.add (command.id);
}

void PanelCommands::getCommandInfo (juce::CommandID commandId, juce::ApplicationCommandInfo& result)
{
    if (const auto* command = find (commandId))
    {
        result.setInfo (command->name, command->description, command->category, 0);
        result.addDefaultKeypress (command->key, command->modifiers);
        // Asked anew on each query, so a command can switch on and off.
        result.setActive (command->isActive == nullptr || command->isActive());
    }
}

bool PanelCommands::perform (const InvocationInfo& info)
{
    const auto* command = find (info.commandID);

    if (command == nullptr)
        return false;

    command->perform();
    return true;
}
