#pragma once

#include "engine/Session.h"
#include "panel/MainComponent.h"
#include "panel/Settings.h"
#include "panel/SettingsFormat.h"
#include "support/AlertAnswerer.h"
#include "support/MessageLoop.h"
#include "support/RecordingAdvertiser.h"
#include "support/RecordingPlatform.h"
#include "support/TestConfig.h"

#include <gtest/gtest.h>

/** Builds the main panel as the program does (the settings read, a session with a recording
    platform layer, the panel over both, advertising through a recording advertiser) and gives
    tests its controls. */
class PanelFixture : public testing::Test
{
protected:
    void TearDown() override { closePanel(); }

    MainComponent& makePanel (std::unique_ptr<TableFileChooser> fileChooser = createSystemFileChooser())
    {
        closePanel();
        settings = std::make_unique<Settings>();
        settings->load();
        session = std::make_unique<Session> (std::make_unique<RecordingPlatform> (platform));
        advertiser = std::make_unique<RecordingAdvertiser>();
        panel = std::make_unique<MainComponent> (*session, *settings, *advertiser, std::move (fileChooser));
        session->setReady (true);
        return *panel;
    }

    /** Closes the panel as the program does at exit (it writes the settings), then the rest. */
    void closePanel()
    {
        panel.reset();
        advertiser.reset();
        session.reset();
        settings.reset();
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
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<RecordingAdvertiser> advertiser;
    std::unique_ptr<MainComponent> panel;
};
