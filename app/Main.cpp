#include "app/MirvaneApplication.h"

START_JUCE_APPLICATION (MirvaneApplication)
