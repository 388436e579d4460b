/*
 * Renames the open JACK device's ports to fixed names. plan maps JUCE's port names, one per
 * enabled channel, to names such as guitar_in_left. nameOpenDevice applies them through a second,
 * short-lived JACK client, using libjack functions looked up in the library that is already
 * loaded. Each renamed port also keeps its old name as an alias, so a later open still finds it by
 * that name. When there is no JACK device, a symbol is missing or the helper client cannot open,
 * the names stay as they are and the result is 0.
 */
#include "host/JackPortNames.h"

#include <jack/jack.h>
#include <dlfcn.h>

namespace
{
    /** The few libjack functions used here, from the copy JUCE already loaded. */
    class LoadedJack final
    {
    public:
        LoadedJack()
        {
            // RTLD_NOLOAD: only a library that is in the process already (JUCE opened it for its
            // JACK device); Brennic itself never loads one.
            for (auto* name : { "libjack.so.0", "libjack.so" })
                if ((handle = dlopen (name, RTLD_LAZY | RTLD_NOLOAD)) != nullptr)
                    break;

            // Without the library every function pointer stays null, so isComplete is false and
            // nothing is renamed.
            if (handle == nullptr)
                return;

            clientOpen   = load<decltype (&jack_client_open)> ("jack_client_open");
            clientClose  = load<decltype (&jack_client_close)> ("jack_client_close");
            portByName   = load<decltype (&jack_port_by_name)> ("jack_port_by_name");
            portShortName = load<decltype (&jack_port_short_name)> ("jack_port_short_name");
            portRename   = load<decltype (&jack_port_rename)> ("jack_port_rename");
            portSetAlias = load<decltype (&jack_port_set_alias)> ("jack_port_set_alias");
            portAliases  = load<decltype (&jack_port_get_aliases)> ("jack_port_get_aliases");
            portNameSize = load<decltype (&jack_port_name_size)> ("jack_port_name_size");
        }

        ~LoadedJack()
        {
            if (handle != nullptr)
                dlclose (handle);
        }

        LoadedJack (const LoadedJack&) = delete;
        LoadedJack& operator= (const LoadedJack&) = delete;

        // All eight must resolve, because nameOpenDevice and hasAlias call each one without a
        // further null check.
        bool isComplete() const
        {
            return clientOpen != nullptr && clientClose != nullptr && portByName != nullptr && portShortName != nullptr
                && portRename != nullptr && portSetAlias != nullptr && portAliases != nullptr && portNameSize != nullptr;
        }

        decltype (&jack_client_open) clientOpen = nullptr;
        decltype (&jack_client_close) clientClose = nullptr;
        decltype (&jack_port_by_name) portByName = nullptr;
        decltype (&jack_port_short_name) portShortName = nullptr;
        decltype (&jack_port_rename) portRename = nullptr;
        decltype (&jack_port_set_alias) portSetAlias = nullptr;
        decltype (&jack_port_get_aliases) portAliases = nullptr;
        decltype (&jack_port_name_size) portNameSize = nullptr;

    private:
        template <typename Function>
        Function load (const char* symbol) const   { return reinterpret_cast<Function> (dlsym (handle, symbol)); }

        void* handle = nullptr;
    };

    bool hasAlias (const LoadedJack& jack, jack_port_t* port, const juce::String& alias)
    {
        // Each buffer holds the longest port name plus a terminator. The call fills at most two
        // aliases, which the loop below also enforces.
        std::vector<char> first ((size_t) jack.portNameSize() + 1), second (first.size());
        char* aliases[2] = { first.data(), second.data() };
        const auto count = jack.portAliases (port, aliases);

        for (int i = 0; i < count && i < 2; ++i)
            if (alias == juce::String::fromUTF8 (aliases[i]))
                return true;

        return false;
    }
}

juce::String JackPortNames::clientName()
{
    // plan prefixes JUCE's port names with this executable file name, and the helper client's name
    // is built from it too.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
}

std::vector<JackPortNames::Rename> JackPortNames::plan (const juce::String& client, const juce::BigInteger& inputChannels,
                                                       const juce::BigInteger& outputChannels)
{
    std::vector<Rename> renames;

    const auto add = [&] (const juce::BigInteger& channels, const char* juceStem, std::initializer_list<const char*> names)
    {
        auto next = names.begin();

        // Set channels are taken in ascending order and paired with the names in order, so
        // channels past the second keep JUCE's names. For example, with input bits 1 and 3 set,
        // in_2 becomes guitar_in_left and in_4 becomes guitar_in_right.
        for (int channel = channels.findNextSetBit (0); channel >= 0 && next != names.end(); channel = channels.findNextSetBit (channel + 1))
            renames.push_back ({ client + ":" + juceStem + juce::String (channel + 1), *next++ });
    };

    add (inputChannels, "in_", { "guitar_in_left", "guitar_in_right" });
    add (outputChannels, "out_", { "main_out_left", "main_out_right" });
    return renames;
}

int JackPortNames::nameOpenDevice (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();

    if (device == nullptr || ! device->isOpen() || device->getTypeName() != "JACK")
        return 0;

    LoadedJack jack;

    if (! jack.isComplete())
        return 0;

    const auto setup = manager.getAudioDeviceSetup();
    const auto renames = plan (clientName(), setup.inputChannels, setup.outputChannels);

    jack_status_t status {};
    // JackNoStartServer stops this client from starting a server when none is running.
    auto* helper = jack.clientOpen ((clientName() + "-names").toRawUTF8(), JackNoStartServer, &status);

    if (helper == nullptr)
    {
        // status holds the failure bits from jack_client_open, logged as a number.
        juce::Logger::writeToLog ("JACK ports keep JUCE's names: no second client could open (status " + juce::String ((int) status) + ")");
        return 0;
    }

    int named = 0;
    juce::StringArray refused;

    for (const auto& rename : renames)
    {
        // Found by JUCE's name, which is also the alias of a port renamed at an earlier open.
        auto* port = jack.portByName (helper, rename.from.toRawUTF8());

        if (port == nullptr)
            continue;

        // A port that already has the target short name counts as renamed without asking the
        // server, so reopening a device does not rename it again.
        const bool renamed = rename.to == juce::String::fromUTF8 (jack.portShortName (port))
                          || jack.portRename (helper, port, rename.to.toRawUTF8()) == 0;

        if (! renamed)
        {
            refused.add (rename.from);
            continue;
        }

        ++named;

        // The alias is set only once, so repeated opens do not add the same old name again.
        if (! hasAlias (jack, port, rename.from))
            jack.portSetAlias (port, rename.from.toRawUTF8());
    }

    jack.clientClose (helper);

    if (! refused.isEmpty())
        juce::Logger::writeToLog ("The JACK server does not let Brennic rename its ports; they keep JUCE's names: "
                                  + refused.joinIntoString (", "));

    // The count includes ports that already carried their planned name from an earlier open.
    return named;
}
