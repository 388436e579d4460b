#pragma once

#include <juce_core/juce_core.h>

/** The file one scanner run writes its result document to.

    It lives in a fresh folder inside the temporary folder that only this user can enter,
    created exclusively under an unpredictable name (after the owner's process id): a fixed name in the shared temporary
    folder could be created or swapped by another local user before the scanner writes it, and
    the host would then read their document (or the scanner would write through their link).
    The folder and everything in it are deleted when this object goes away.
*/
class PrivateScanResultFile
{
public:
    /** Creates the private folder; isValid() says whether that worked. */
    PrivateScanResultFile();
    ~PrivateScanResultFile();

    bool isValid() const noexcept   { return folder != juce::File(); }

    /** The result document's path inside the private folder ("brennic-vst3-scan-.xml"). */
    juce::File getFile() const;

    /** Removes the result document, leaving the folder for the rest of the run. */
    void deleteFile() const;

    /** Deletes the private folders (in the temporary folder) of runs whose process has gone:
        a host that was killed or crashed during a scan could not delete its own. Folders of
        living processes and of other users are kept. Returns how many were removed. */
    static int removeAbandoned();

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (PrivateScanResultFile)
};
