#pragma once

/** The tone of a status message in the main window's status line. The bridge commands and the
    plug-in scanner choose it; the status band turns it into the palette's colour. */
enum class StatusColour
{
    green,   ///< done or ready
    amber,   ///< in progress, or the user must act
    red,     ///< failure
    muted    ///< neutral
};
