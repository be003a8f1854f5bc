#include "app/TrayComponent.h"

TrayComponent::~TrayComponent() = default;

void TrayComponent::mouseUp (const juce::MouseEvent&)
{
    sendChangeMessage();
}

void TrayComponent::paint (juce::Graphics&) {}

void TrayComponent::resized() {}
