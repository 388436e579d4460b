// A process that does nothing but save settings documents, for the crash-safety test: it writes
// the two documents of SettingsWriterDocuments alternately to the settings file given as its only
// argument, the way the host saves, until it is killed. Once its documents are built it creates
// "<settings file>.ready", so the test can time its kills from the start of the saving.
#include "SettingsWriterDocuments.h"
#include "host/SettingsDocument.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: brennic_settings_writer <settings file>\n";
        return 2;
    }

    const juce::File file (juce::String::fromUTF8 (argv[1]));
    const juce::var documents[] = { SettingsWriterDocuments::make (0), SettingsWriterDocuments::make (1) };

    file.getSiblingFile (file.getFileName() + ".ready").create();

    for (unsigned i = 0;; ++i)
    {
        const auto result = SettingsDocument::save (file, documents[i % 2]);

        if (result.failed())
        {
            std::cerr << result.getErrorMessage() << "\n";
            return 1;
        }
    }
}
