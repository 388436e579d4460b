/*
 * Turns control requests into actions on the rack process's plug-ins. handle() reads "op" and
 * deals with "quit", "ping" and "load" itself; any other op goes to handleSlot(), and editor ops
 * go on from there to handleEditor(), but only for a slot that already holds a plug-in. handle()
 * then copies the request's "id" onto the answer. load() creates one instance per slot, prepares
 * it with the shared sampleRate and blockSize, and gives it to that slot's RackSlotEvents and
 * RackSlotServer; it then starts the timer, whose callback forwards collected events through
 * sendEvent. A closed editor moves into retiredEditors and is destroyed by a queued message, and
 * shutDown() releases everything in a fixed order: events, editors, servers, plug-ins.
 */
#include "rackhost/RackHostService.h"

#include <algorithm>

namespace
{
    // "ok" is always set and "error" only for non-empty text, so answer (false) on its own carries
    // no error field.
    juce::var answer (bool ok, const juce::String& error = {})
    {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("ok", ok);

        if (error.isNotEmpty())
            object->setProperty ("error", error);

        return juce::var (object.get());
    }

    // A success answer with one extra property; answerWith ("program", 3) gives { ok: true,
    // program: 3 }.
    juce::var answerWith (const juce::Identifier& name, const juce::var& value)
    {
        auto result = answer (true);
        result.getDynamicObject()->setProperty (name, value);
        return result;
    }

    // One channel maps to mono; any other count uses JUCE's canonical set for that count, so 2
    // gives stereo.
    juce::AudioChannelSet channelSetOf (int channels)
    {
        return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::canonicalChannelSet (channels);
    }
}

namespace
{
    // How often the plug-ins' reports go to Brennic: often enough that a knob turned in an
    // editor shows at once, rarely enough to cost nothing.
    constexpr int eventIntervalMs = 10;
}

// Every slot gets its event collector and a started server here, before any plug-in exists; load()
// hands the servers their plug-ins later.
RackHostService::RackHostService (RackChannel& channelToServe, std::function<void (const juce::var&)> eventSender)
    : channel (channelToServe), sendEvent (std::move (eventSender))
{
    for (int slot = 0; slot < RackChannel::maxSlots; ++slot)
    {
        events[(size_t) slot] = std::make_unique<RackSlotEvents> (slot);
        servers[(size_t) slot] = std::make_unique<RackSlotServer> (channel, slot);
        servers[(size_t) slot]->start();
    }
}

RackHostService::~RackHostService()
{
    shutDown();
}

// The order matters: the timer stops first so no collect() runs on detached events, editors go
// before their plug-ins, and servers stop before the plug-ins are reset so no block reaches a
// destroyed instance. The destructor runs this again.
void RackHostService::shutDown()
{
    stopTimer();

    for (auto& slotEvents : events)
        if (slotEvents != nullptr)
            slotEvents->detach();

    closeEditors();

    // No message runs after this one: the editors go now, still before their plug-ins.
    retiredEditors.clear();

    for (auto& server : servers)
        if (server != nullptr)
            server->stop();

    for (auto& plugin : plugins)
        plugin.reset();
}

// Both calls read the members sampleRate and blockSize, so "prepare" stores the new values before
// calling this.
void RackHostService::preparePlugin (juce::AudioPluginInstance& plugin)
{
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
}

// Gathers every slot's reports into one array, then sends them in slot order; the timer runs only
// after a successful load().
void RackHostService::timerCallback()
{
    juce::Array<juce::var> pending;

    for (auto& slotEvents : events)
        slotEvents->collect (pending);

    for (const auto& event : pending)
        sendEvent (event);
}

juce::var RackHostService::handle (const juce::var& request)
{
    const auto op = request["op"].toString();
    juce::var result;

    // Nothing stops here: the control thread checks isQuitRequested() after sending this answer.
    if (op == "quit")
    {
        quitRequested = true;
        result = answer (true);
    }
    else if (op == "ping")
    {
        // Answered here, on the message thread: a pong says this thread got through its queue
        // up to the ping, which is what Brennic watches (a plug-in stuck in its editor stops it
        // while the slots' threads still play). An event, so it is never taken for the answer
        // to a request that waits.
        juce::DynamicObject::Ptr pong (new juce::DynamicObject());
        pong->setProperty ("event", "pong");
        pong->setProperty ("ping", request["ping"]);
        // Returning early means a pong never gets an "id" and never passes through the openEditor
        // branch.
        return juce::var (pong.get());
    }
    else if (op == "load")
    {
        result = load (request);
    }
    else
    {
        // A missing "slot" reads as 0, so such a request goes to slot A.
        const int slot = request["slot"];

        // Out-of-range slots are rejected with the request's own text, so "no slot -1" echoes what
        // was sent.
        if (! juce::isPositiveAndBelow (slot, RackChannel::maxSlots))
            result = answer (false, "no slot " + request["slot"].toString());
        else if (plugins[(size_t) slot] == nullptr)
            result = answer (false, "no plug-in loaded");
        else
            result = handleSlot (op, *plugins[(size_t) slot], slot, request);
    }

    // Brennic posts editor requests without waiting for their answers: what it needs of an
    // opening comes as an event.
    if (op == "openEditor")
    {
        // A clone, so removing "ok" from the event leaves the answer intact. On success the event
        // carries the window id and size; on failure it carries the error, including "no slot" or
        // "no plug-in loaded" from above.
        auto event = result.clone();
        auto* object = event.getDynamicObject();
        object->removeProperty ("ok");
        object->setProperty ("event", (bool) result["ok"] ? "editorOpened" : "editorFailed");
        object->setProperty ("slot", request["slot"]);
        // The parent defaults to 0 when the request names none.
        object->setProperty ("parent", request.getProperty ("parent", 0));
        sendEvent (event);
    }

    // Added after the event was cloned, so the editor event never carries the id.
    if (request.hasProperty ("id"))
        result.getDynamicObject()->setProperty ("id", request["id"]);

    return result;
}

// Only slot A is checked: load() fills every slot or, on failure, none.
juce::var RackHostService::load (const juce::var& request)
{
    // One rack process holds one plug-in for its life: another plug-in is another process.
    if (plugins[0] != nullptr)
        return answer (false, "a plug-in is already loaded");

    const auto path = request["path"].toString();
    // The defaults apply when the request omits them; a blockSize of 0 or above maxFrames is
    // rejected below, and maxFrames itself is allowed.
    sampleRate = request.getProperty ("sampleRate", 48000.0);
    blockSize = request.getProperty ("blockSize", 512);

    if (sampleRate <= 0.0 || ! juce::isPositiveAndNotGreaterThan (blockSize, RackChannel::maxFrames))
        return answer (false, "sample rate or block size out of range");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // Only the first description found is used, even when the file holds several plug-ins.
    format.findAllTypesForFile (found, path);

    if (found.isEmpty())
        return answer (false, "no VST3 plug-in in " + path);

    for (int slot = 0; slot < RackChannel::maxSlots; ++slot)
    {
        juce::String error;
        // Each slot gets a separate instance of the same description.
        auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

        if (instance == nullptr)
        {
            // Servers drop their pointers before the instances are reset, and every slot is
            // cleared, so a failure in slot B also undoes slot A.
            for (auto& server : servers)
                server->setPlugin (nullptr);

            for (auto& plugin : plugins)
                plugin.reset();

            return answer (false, error.isNotEmpty() ? error : "the plug-in could not be created");
        }

        // Prepared and attached before the server gets it, so the server never holds an unprepared
        // instance.
        preparePlugin (*instance);
        plugins[(size_t) slot] = std::move (instance);
        events[(size_t) slot]->attach (*plugins[(size_t) slot]);
        servers[(size_t) slot]->setPlugin (plugins[(size_t) slot].get());
    }

    startTimer (eventIntervalMs);

    // The summary describes slot A only; both slots hold the same plug-in.
    auto& first = *plugins[0];
    auto result = answer (true);
    auto* object = result.getDynamicObject();
    object->setProperty ("name", first.getName());
    object->setProperty ("inputs", first.getTotalNumInputChannels());
    object->setProperty ("outputs", first.getTotalNumOutputChannels());
    object->setProperty ("programs", first.getNumPrograms());
    object->setProperty ("parameters", first.getParameters().size());
    object->setProperty ("latency", first.getLatencySamples());
    object->setProperty ("tail", first.getTailLengthSeconds());
    object->setProperty ("realtime", servers[0]->isRealtime());
    return result;
}

juce::var RackHostService::handleSlot (const juce::String& op, juce::AudioPluginInstance& plugin, int slot, const juce::var& request)
{
    if (op == "openEditor" || op == "closeEditor" || op == "editorScale")
        return handleEditor (op, plugin, slot, request);

    if (op == "getState")
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        return answerWith ("state", state.toBase64Encoding());
    }

    if (op == "setState")
    {
        juce::MemoryBlock state;

        // Text that is not base64 is rejected before the plug-in is touched.
        if (! state.fromBase64Encoding (request["state"].toString()))
            return answer (false, "the state is not base64");

        plugin.setStateInformation (state.getData(), (int) state.getSize());
        return answer (true);
    }

    if (op == "getParameter" || op == "setParameter")
    {
        // A missing index reads as 0; a negative or too-large index gives nullptr from
        // juce::Array's bounds-checked operator[].
        const int index = request["index"];
        auto* parameter = plugin.getParameters()[index];

        if (parameter == nullptr)
            return answer (false, "no parameter " + request["index"].toString());

        if (op == "setParameter")
        {
            // Clamped to the normalised range, so 1.7 becomes 1.0 and a missing value sets 0.
            parameter->setValue (juce::jlimit (0.0f, 1.0f, (float) (double) request["value"]));
            return answer (true);
        }

        return answerWith ("value", (double) parameter->getValue());
    }

    // What a stand-in for the plug-in in Brennic's process needs to present the same
    // parameters and programs.
    if (op == "describe")
    {
        juce::Array<juce::var> parameters;

        for (auto* parameter : plugin.getParameters())
        {
            juce::DynamicObject::Ptr entry (new juce::DynamicObject());
            entry->setProperty ("index", parameter->getParameterIndex());

            // Only parameters that are HostedAudioProcessorParameter carry an "id".
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                entry->setProperty ("id", withId->getParameterID());

            // Names are asked for up to 1024 characters.
            entry->setProperty ("name", parameter->getName (1024));
            entry->setProperty ("label", parameter->getLabel());
            entry->setProperty ("default", (double) parameter->getDefaultValue());
            entry->setProperty ("value", (double) parameter->getValue());
            entry->setProperty ("steps", parameter->getNumSteps());
            entry->setProperty ("discrete", parameter->isDiscrete());
            entry->setProperty ("automatable", parameter->isAutomatable());
            parameters.add (juce::var (entry.get()));
        }

        juce::Array<juce::var> programs;

        for (int program = 0; program < plugin.getNumPrograms(); ++program)
            programs.add (plugin.getProgramName (program));

        auto result = answer (true);
        auto* object = result.getDynamicObject();
        object->setProperty ("name", plugin.getName());
        object->setProperty ("parameters", parameters);
        object->setProperty ("programs", programs);
        object->setProperty ("inputs", plugin.getTotalNumInputChannels());
        object->setProperty ("outputs", plugin.getTotalNumOutputChannels());
        object->setProperty ("acceptsMidi", plugin.acceptsMidi());
        object->setProperty ("hasEditor", plugin.hasEditor());
        object->setProperty ("currentProgram", plugin.getCurrentProgram());
        object->setProperty ("latency", plugin.getLatencySamples());
        object->setProperty ("tail", plugin.getTailLengthSeconds());
        return result;
    }

    if (op == "getProgram")
        return answerWith ("program", plugin.getCurrentProgram());

    if (op == "setProgram")
    {
        const int program = request["program"];

        // A plug-in with no programs refuses every setProgram.
        if (! juce::isPositiveAndBelow (program, plugin.getNumPrograms()))
            return answer (false, "no program " + request["program"].toString());

        plugin.setCurrentProgram (program);
        return answer (true);
    }

    if (op == "latency")
        return answerWith ("samples", plugin.getLatencySamples());

    if (op == "tail")
        return answerWith ("seconds", plugin.getTailLengthSeconds());

    // These change what processBlock may assume: the slot's blocks wait (answered untouched)
    // until they are done.
    if (op == "setBusLayout" || op == "prepare" || op == "reset")
    {
        // Processing resumes at the end on every path, including a refusal.
        plugin.suspendProcessing (true);
        bool ok = true;

        if (op == "setBusLayout")
        {
            auto layout = plugin.getBusesLayout();

            // Only the first input and output buses change; any other buses keep their layout.
            if (layout.inputBuses.size() > 0)  layout.inputBuses.getReference (0) = channelSetOf (request["inputs"]);
            if (layout.outputBuses.size() > 0) layout.outputBuses.getReference (0) = channelSetOf (request["outputs"]);

            // The plug-in is released before the change and prepared again afterwards even when
            // setBusesLayout fails, so it runs again with whatever layout it kept.
            plugin.releaseResources();
            ok = plugin.setBusesLayout (layout);
            preparePlugin (plugin);
        }
        else if (op == "prepare")
        {
            const double rate = request["sampleRate"];
            const int block = request["blockSize"];

            // When the values are out of range, the stored rate and size stay as they were and the
            // plug-in is neither released nor prepared.
            ok = rate > 0.0 && juce::isPositiveAndNotGreaterThan (block, RackChannel::maxFrames);

            if (ok)
            {
                sampleRate = rate;
                blockSize = block;
                plugin.releaseResources();
                preparePlugin (plugin);
            }
        }
        else
        {
            plugin.reset();
        }

        plugin.suspendProcessing (false);
        return ok ? answer (true) : answer (false, "the plug-in refused it");
    }

    return answer (false, "unknown request " + op);
}

namespace
{
    // A scale outside this is a mistake in the request, not a performer's choice.
    bool isUsableScale (double scale)
    {
        // For example, 0.2 and NaN are rejected and 8.0 is accepted.
        return std::isfinite (scale) && scale >= 0.25 && scale <= 8.0;
    }

    void setSize (juce::DynamicObject& object, juce::Rectangle<int> size)
    {
        object.setProperty ("width", size.getWidth());
        object.setProperty ("height", size.getHeight());
    }
}

juce::var RackHostService::handleEditor (const juce::String& op, juce::AudioPluginInstance& plugin, int slot, const juce::var& request)
{
    // A reference to the array entry, so the assignment below replaces the slot's editor in place.
    auto& editor = editors[(size_t) slot];

    if (op == "closeEditor")
    {
        closeEditor (slot);
        return answer (true);
    }

    // Checked before anything is closed, so an out-of-range scale leaves an open editor as it was.
    const double scale = request.getProperty ("scale", 1.0);

    if (! isUsableScale (scale))
        return answer (false, "scale out of range");

    if (op == "editorScale")
    {
        if (editor == nullptr)
            return answer (false, "no editor open");

        // Said even when the size stayed (a plug-in that does not scale): Brennic's window may
        // be drawn at a new scale itself, and places the editor's window by this size.
        editor->onResized = nullptr;
        editor->setScale ((float) scale);
        editor->onResized = [this, slot] { sendEditorEvent ("editorResized", slot); };
        sendEditorEvent ("editorResized", slot);
    }
    else
    {
        // Opening again (Brennic's view was made anew) shows a fresh editor in the new place.
        closeEditor (slot);

        // With no primary display the request fails after the old editor has already been closed.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return answer (false, "no display");

        // The id is read as a signed 64-bit value and reinterpreted as unsigned; it is 0 when
        // absent.
        const auto parent = static_cast<juce::uint64> ((juce::int64) request.getProperty ("parent", 0));
        editor = std::make_unique<RackEditorWindow> (plugin, parent, (float) scale,
                                                     plugin.getName() + " / " + juce::String (slot == 0 ? "A" : "B"));
        editor->onResized = [this, slot] { sendEditorEvent ("editorResized", slot); };
        editor->onCloseRequested = [this, slot, window = juce::Component::SafePointer<RackEditorWindow> (editor.get())]
        {
            // Not from inside the window's own call: it is destroyed on the next message, unless
            // Brennic has closed or replaced it meanwhile.
            juce::MessageManager::callAsync ([this, slot, window]
            {
                // SafePointer is null once the window is gone; the comparison catches a window
                // that Brennic replaced with a newer one.
                if (window == nullptr || window.getComponent() != editors[(size_t) slot].get())
                    return;

                closeEditor (slot);
                sendEditorEvent ("editorClosed", slot);
            });
        };
    }

    // Opening and rescaling answer with the same window id and size fields.
    auto result = answer (true);
    auto* object = result.getDynamicObject();
    object->setProperty ("window", (juce::int64) editor->getWindowId());
    setSize (*object, editor->getPixelSize());
    return result;
}

void RackHostService::sendEditorEvent (const juce::String& name, int slot)
{
    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("event", name);
    event->setProperty ("slot", slot);

    // The size is sent only while an editor is open, so "editorClosed", sent right after
    // closeEditor(), has no width or height.
    if (auto& editor = editors[(size_t) slot]; editor != nullptr)
        setSize (*event, editor->getPixelSize());

    sendEvent (juce::var (event.get()));
}

void RackHostService::closeEditors()
{
    for (int slot = 0; slot < RackChannel::maxSlots; ++slot)
        closeEditor (slot);
}

void RackHostService::closeEditor (int slot)
{
    auto& editor = editors[(size_t) slot];

    if (editor == nullptr)
        return;

    // Seen: this process ended by a segmentation fault when Brennic closed an editor just after
    // its size changed (a new scale, or Brennic's window going away): the plug-in's editor had
    // been destroyed under a message its embedding still had queued.
    editor->letGoOfForeignWindows();
    // The raw pointer is kept to find the entry later; after the move, the slot's pointer is null.
    auto* retired = editor.get();
    retiredEditors.push_back (std::move (editor));

    // A weak reference, so a message that arrives after the service is destroyed does nothing.
    juce::MessageManager::callAsync ([service = juce::WeakReference<RackHostService> (this), retired]
    {
        if (service != nullptr)
            service->destroyRetiredEditor (retired);
    });
}

// Erasing the entry destroys the window; if shutDown() has already cleared the list, nothing
// matches.
void RackHostService::destroyRetiredEditor (RackEditorWindow* retired)
{
    retiredEditors.erase (std::remove_if (retiredEditors.begin(), retiredEditors.end(),
                                          [retired] (const auto& entry) { return entry.get() == retired; }),
                          retiredEditors.end());
}
