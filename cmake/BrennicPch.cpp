// Holds the precompiled JUCE header shared by all of Brennic's own targets.
