#include "scanning/PrivateScanResultFile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    const char* const namePrefix = "brennic-vst3-scan-";
}

PrivateScanResultFile::PrivateScanResultFile()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The owner's process id in the name lets a later run remove the folder of a run that was
    // killed before it could clean up (see removeAbandoned).
    const auto pattern = temp.getChildFile (juce::String (namePrefix) + juce::String ((int) ::getpid()) + "-XXXXXX")
                             .getFullPathName();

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

int PrivateScanResultFile::removeAbandoned()
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    int removed = 0;

    // Listed first: deleting while the directory is being read could skip entries.
    const auto candidates = temp.findChildFiles (juce::File::findDirectories | juce::File::ignoreHiddenFiles,
                                                 false, juce::String (namePrefix) + "*");

    for (const auto& folder : candidates)
    {
        const auto rest = folder.getFileName().fromFirstOccurrenceOf (namePrefix, false, false);
        const auto pidText = rest.upToFirstOccurrenceOf ("-", false, false);

        // Folders of older versions carry no owner and are left alone.
        if (pidText.isEmpty() || ! pidText.containsOnly ("0123456789") || ! rest.contains ("-"))
            continue;

        const auto pid = (pid_t) pidText.getLargeIntValue();

        if (pid <= 0 || pid == ::getpid() || ::kill (pid, 0) == 0 || errno != ESRCH)
            continue;

        // Only a real folder of this user: never a link, never someone else's files.
        struct stat info {};

        if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0
            || ! S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
            continue;

        if (folder.deleteRecursively (false))
            ++removed;
    }

    return removed;
}
