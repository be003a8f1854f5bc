#pragma once

#include "panel/MainComponent.h"
#include "panel/SettingsFormat.h"
#include "support/AlertAnswerer.h"
#include "support/MessageLoop.h"
#include "support/RecordingPlatform.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

/** Builds the main panel with a recording platform layer and gives tests its controls. */
class PanelFixture : public testing::Test
{
protected:
    void TearDown() override { panel.reset(); }

    MainComponent& makePanel()
    {
        panel = std::make_unique<MainComponent> (std::make_unique<RecordingPlatform> (platform));
        return *panel;
    }

    /** Writes a settings file with these values before the panel reads it. */
    static void writeSettings (const juce::String& port, const juce::String& title)
    {
        TestConfig::writeSettings ({{SettingsFormat::Name::port, port.toStdString()},
                                    {SettingsFormat::Name::windowTitle, title.toStdString()}});
    }

    template <typename ComponentType>
    ComponentType& control (const juce::String& id)
    {
        auto* found = dynamic_cast<ComponentType*> (panel->findChildWithID (id));
        EXPECT_NE (found, nullptr) << id.toStdString();
        return *found;
    }

    juce::Label& portField() { return control<juce::Label> ("oscPortField"); }
    juce::Label& titleField() { return control<juce::Label> ("windowTitleField"); }

    std::shared_ptr<RecordingPlatform::Shared> platform = std::make_shared<RecordingPlatform::Shared>();
    std::unique_ptr<MainComponent> panel;
};
