/*
 * Starts the process with KestrinApplication as its JUCE application.
 */
#include "app/KestrinApplication.h"

START_JUCE_APPLICATION (KestrinApplication)
