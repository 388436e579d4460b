#include "scanning/PluginCache.h"
#include "scanning/PluginScanner.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

// How fast scanning and the start-up cache are on this machine.
//
//   brennic_scan_benchmark [plug-in folder] [repeats]
//
// 1. Full scan: every VST3 file of the folder (default /usr/lib/vst3) through the real scanner
//    process, one at a time, as the host does; baseline: the same files inspected inside this
//    process (what isolation costs per file).
// 2. Start-up cache load of the cache that scan wrote, and of a large synthetic cache; baseline:
//    parsing the same file as XML alone.
// Its settings and cache go to a temporary HOME, never the user's own.

namespace juce
{
    // JUCE's one-message pump on Linux (what runDispatchLoop calls): runDispatchLoop can only be
    // stopped once per process, and every repeat needs its own loop.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    double nowMs()   { return juce::Time::getMillisecondCounterHiRes(); }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }

    class BenchOwner final : public PluginScanOwner
    {
    public:
        explicit BenchOwner (juce::File settings) : settingsFile (std::move (settings)) {}

        void setScanStatus (const juce::String& text, StatusColour) override   { lastStatus = text; }
        juce::File getSettingsFile() override                                { return settingsFile; }
        juce::StringArray getPluginFolders() override                        { return {}; }
        void setPluginFolders (const juce::StringArray&) override            {}
        void saveSettings() override                                         {}
        juce::String getRackPluginIdentifier (int) override                  { return {}; }
        void setRackPluginChoices (int, const juce::StringArray&, int) override {}
        void setRackLoadButtonEnabled (int, bool) override                   {}
        void startupPluginListApplied() override                             {}

        juce::File settingsFile;
        juce::String lastStatus;
    };
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const juce::File pluginFolder (argc > 1 ? juce::String (argv[1]) : juce::String ("/usr/lib/vst3"));
    const int repeats = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 3;
    const auto scanner = juce::File (BRENNIC_APP_DIR).getChildFile ("Helpers/VelunorPluginScanner");

    if (! scanner.existsAsFile() || ! pluginFolder.isDirectory())
    {
        std::cerr << "needs " << scanner.getFullPathName() << " and the folder " << pluginFolder.getFullPathName() << "\n";
        return 1;
    }

    const auto home = juce::File::createTempFile ("brennic-scan-benchmark");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto settingsFile = home.getChildFile (".config/Velunor/Brennic/settings.json");

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::VST3PluginFormat vst3;
    const auto files = vst3.searchPathsForPlugins (juce::FileSearchPath (pluginFolder.getFullPathName()), true, false);
    std::cout << "plug-in files: " << files.size() << " in " << pluginFolder.getFullPathName() << "\n";

    // Baseline: inspect every file in this process.
    std::vector<double> inProcessMs;
    for (int r = 0; r < repeats; ++r)
    {
        const auto start = nowMs();
        for (const auto& f : files)
        {
            juce::KnownPluginList list;
            juce::OwnedArray<juce::PluginDescription> found;
            list.scanAndAddFile (f, false, found, vst3);
        }
        inProcessMs.push_back (nowMs() - start);
    }

    // The host's scan: one scanner process per file, through the message loop.
    std::vector<double> isolatedMs;
    int effects = 0;
    for (int r = 0; r < repeats; ++r)
    {
        BenchOwner owner (settingsFile);
        PluginScanner::Options options;
        options.locateScanner = [scanner] { return scanner; };
        options.defaultSearchPath = juce::FileSearchPath (pluginFolder.getFullPathName());
        PluginScanner host (owner, formats, options);

        const auto start = nowMs();
        host.scanForPlugins (false);
        while (host.isScanInProgress())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        isolatedMs.push_back (nowMs() - start);
        effects = host.getKnownPlugins().size();
        std::cout << "  scan " << (r + 1) << ": " << owner.lastStatus << "\n";
    }

    const auto inProcess = median (inProcessMs);
    const auto isolated = median (isolatedMs);
    std::cout << "full scan, in-process baseline: " << inProcess << " ms, "
              << files.size() * 1000.0 / inProcess << " files/s\n"
              << "full scan, isolated (host):     " << isolated << " ms, "
              << files.size() * 1000.0 / isolated << " files/s, " << effects << " effects\n"
              << "  isolated / in-process time:   " << isolated / inProcess << "x\n";

    // Start-up cache loads.
    const auto cacheFile = PluginCache::getCacheFile (settingsFile);
    const auto measureLoad = [&] (int loops)
    {
        std::vector<double> loadMs, parseMs;

        for (int i = 0; i < loops; ++i)
        {
            auto start = nowMs();
            auto xml = juce::XmlDocument::parse (cacheFile);
            parseMs.push_back (nowMs() - start);

            BenchOwner owner (settingsFile);
            PluginScanner host (owner, formats);
            start = nowMs();
            host.loadCacheOrScan();
            loadMs.push_back (nowMs() - start);

            if (host.isScanInProgress() || host.getKnownPlugins().isEmpty())
            {
                std::cerr << "cache was not used\n";
                std::exit (1);
            }
        }

        return std::make_pair (median (loadMs), median (parseMs));
    };

    const auto [smallLoad, smallParse] = measureLoad (50);
    std::cout << "start-up cache load, " << effects << " entries: " << smallLoad * 1000.0 << " us"
              << " (parse-only baseline " << smallParse * 1000.0 << " us, ratio " << smallLoad / smallParse << "x)\n";

    // A large cache: existing bundle paths, so every entry survives the existence check.
    juce::Array<juce::PluginDescription> many;
    for (int i = 0; i < 1000; ++i)
    {
        juce::PluginDescription d;
        d.name = "Effect " + juce::String (i);
        d.descriptiveName = d.name;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = files[i % files.size()];
        d.uniqueId = d.deprecatedUid = i;
        many.add (d);
    }
    PluginCache::write (cacheFile, many);

    const auto [largeLoad, largeParse] = measureLoad (10);
    std::cout << "start-up cache load, 1000 entries: " << largeLoad << " ms"
              << " (parse-only baseline " << largeParse << " ms, ratio " << largeLoad / largeParse << "x)\n";

    home.deleteRecursively();
    return 0;
}
