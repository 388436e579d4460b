#include "scanning/PrivateScanResultFile.h"

#include <cstdlib>
#include <vector>

namespace
{
    const char* const namePrefix = "brennic-vst3-scan-";
}

PrivateScanResultFile::PrivateScanResultFile()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto pattern = temp.getChildFile (juce::String (namePrefix) + "XXXXXX").getFullPathName();

    // mkdtemp creates the folder atomically with mode 0700 and fails rather than reuse a name.
    std::vector<char> path (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);

    if (::mkdtemp (path.data()) != nullptr)
        folder = juce::File (juce::String::fromUTF8 (path.data()));
}

PrivateScanResultFile::~PrivateScanResultFile()
{
    if (isValid())
        folder.deleteRecursively (false);
}

juce::File PrivateScanResultFile::getFile() const
{
    return isValid() ? folder.getChildFile (juce::String (namePrefix) + ".xml") : juce::File();
}

void PrivateScanResultFile::deleteFile() const
{
    if (isValid())
        getFile().deleteFile();
}
