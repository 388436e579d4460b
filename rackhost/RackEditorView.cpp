#include "rackhost/RackEditorView.h"

#include "base/Utf8Text.h"

#include <algorithm>
#include <vector>

namespace
{
    /** Embeddings on their way out. JUCE's XEmbedComponent answers a change of the embedded
        window's size with a message that calls back into it later; one destroyed before that
        message ran is called after it went (seen: a crash when an editor window closed just
        after the editor's window was resized). So a retired embedding lets go of the editor's
        window at once (no such message comes after that) and is destroyed by a message of its
        own, queued behind any it left. Whatever still waits when the program ends goes with
        the framework's other objects, before its connection to the X server. */
    class RetiredEmbeddings : public juce::DeletedAtShutdown
    {
    public:
        ~RetiredEmbeddings() override
        {
            clearSingletonInstance();
        }

        static void retire (std::unique_ptr<juce::XEmbedComponent> embedding)
        {
            embedding->removeClient();
            auto* retired = embedding.get();
            getInstance()->waiting.push_back (std::move (embedding));

            juce::MessageManager::callAsync ([retired]
            {
                if (auto* instance = getInstanceWithoutCreating())
                {
                    auto& waiting = instance->waiting;
                    waiting.erase (std::remove_if (waiting.begin(), waiting.end(),
                                                   [retired] (const auto& entry) { return entry.get() == retired; }),
                                   waiting.end());
                }
            });
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RetiredEmbeddings)

    private:
        std::vector<std::unique_ptr<juce::XEmbedComponent>> waiting;
    };

    JUCE_IMPLEMENT_SINGLETON (RetiredEmbeddings)
}

RackEditorView::RackEditorView (juce::AudioProcessor& proxy, int slotIndex, PostRequest post, int openingTimeout)
    : juce::AudioProcessorEditor (proxy),
      slot (slotIndex),
      postRequest (std::move (post)),
      openingTimeoutMs (openingTimeout)
{
    setOpaque (true);
    setSize (placeholderWidth, placeholderHeight);
    message = brennic::text (u8"Открываю редактор…");

    // Opened from the message loop, once the window that shows the view has been made: the
    // owner sees the view at once, whatever the rack process does.
    triggerAsyncUpdate();
}

RackEditorView::~RackEditorView()
{
    cancelPendingUpdate();
    stopTimer();

    if (watchedWindow != nullptr)
        watchedWindow->removeComponentListener (this);

    // The embedded window goes back to the rack process before ours is destroyed with it, so
    // the editor is closed there, not torn out from under it.
    const bool hadEditor = embedding != nullptr;
    dropEmbedding();

    if (hadEditor && postRequest != nullptr)
        postRequest (request ("closeEditor"));

    processor.editorBeingDeleted (this);
}

juce::var RackEditorView::request (const juce::String& op) const
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("op", op);
    object->setProperty ("slot", slot);
    return juce::var (object.get());
}

void RackEditorView::handleAsyncUpdate()
{
    open();
}

void RackEditorView::open()
{
    dropEmbedding();
    state = State::opening;
    message = brennic::text (u8"Открываю редактор…");
    repaint();

    // The rack process makes its editor's window inside this one. Host-initiated embedding: the
    // window is ours from the start, so the editor never shows as a window of its own first.
    embedding = std::make_unique<juce::XEmbedComponent> (true, false);
    embedding->setSize (getWidth(), getHeight());
    embeddingWindow = embedding->getHostWindowID();

    // A request that waits for the X server's reply sends everything queued before it: the
    // embedding window then exists on the server when the rack process makes its window in it.
    juce::ignoreUnused (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());

    auto openRequest = request ("openEditor");
    openRequest.getDynamicObject()->setProperty ("scale", scale);
    openRequest.getDynamicObject()->setProperty ("parent", (juce::int64) embeddingWindow);

    if (postRequest == nullptr || ! postRequest (openRequest))
        showUnavailable (brennic::text (u8"Стойка не запущена: редактор недоступен"));
    else
        startTimer (openingTimeoutMs);
}

void RackEditorView::timerCallback()
{
    stopTimer();

    if (state != State::opening)
        return;

    // Whatever the rack process makes later goes with the embedding window; it is told to
    // close it too, for when it comes back to its senses.
    showUnavailable (brennic::text (u8"Редактор не ответил"));
    postRequest (request ("closeEditor"));
}

void RackEditorView::handleEditorEvent (const juce::var& event)
{
    if ((int) event.getProperty ("slot", -1) != slot)
        return;

    const auto name = event["event"].toString();

    if (name == "editorOpened")
    {
        // Only the answer to the latest opening: an older one named another window of ours.
        if (embedding == nullptr || static_cast<juce::uint64> ((juce::int64) event["parent"]) != embeddingWindow)
            return;

        stopTimer();
        editorWindow = static_cast<juce::uint64> ((juce::int64) event["window"]);
        state = State::shown;
        message.clear();
        followEditorSize (event);
        addAndMakeVisible (*embedding);
        resized();
        repaint();
    }
    else if (name == "editorResized")
    {
        if (state == State::shown)
            followEditorSize (event);
    }
    else if (name == "editorFailed")
    {
        if (state == State::opening)
            showUnavailable (brennic::text (u8"Редактор не открылся"));
    }
    else if (name == "editorClosed")
    {
        if (state == State::shown)
            showUnavailable (brennic::text (u8"Редактор закрыт"));
    }
}

void RackEditorView::rackStopped()
{
    if (state != State::unavailable)
        showUnavailable (brennic::text (u8"Стойка перезапускается: редактор закрыт"));
}

void RackEditorView::showUnavailable (const juce::String& text)
{
    stopTimer();
    dropEmbedding();
    state = State::unavailable;
    message = text;
    setSize (placeholderWidth, placeholderHeight);
    repaint();
}

void RackEditorView::dropEmbedding()
{
    // It lets go of the editor's window here, never later: after a crash a new rack process may
    // be given the same window ids.
    if (embedding != nullptr)
    {
        removeChildComponent (embedding.get());
        RetiredEmbeddings::retire (std::move (embedding));
    }

    embeddingWindow = 0;
    editorWindow = 0;
}

void RackEditorView::setScaleFactor (float newScale)
{
    if (! (newScale > 0.0f) || ! std::isfinite (newScale) || newScale == scale)
        return;

    scale = newScale;

    // Not AudioProcessorEditor's own scaling (a transform of this view): the rack process
    // scales the editor, and the view takes the size it reports.
    if (state != State::unavailable && embedding != nullptr && postRequest != nullptr)
    {
        auto scaleRequest = request ("editorScale");
        scaleRequest.getDynamicObject()->setProperty ("scale", scale);
        postRequest (scaleRequest);
    }
}

double RackEditorView::pixelsPerUnit() const
{
    // What XEmbedComponent multiplies by to place the embedded window.
    if (auto* peer = getPeer())
        return peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor();

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return (display != nullptr ? display->scale : 1.0) * juce::Desktop::getInstance().getGlobalScaleFactor();
}

void RackEditorView::followEditorSize (const juce::var& event)
{
    const double width = event["width"], height = event["height"];

    if (! (width > 0.0 && height > 0.0))
        return;

    const auto units = pixelsPerUnit();
    setSize (juce::jmax (1, juce::roundToInt (width / units)), juce::jmax (1, juce::roundToInt (height / units)));
}

void RackEditorView::resized()
{
    if (embedding != nullptr)
        embedding->setBounds (getLocalBounds());
}

void RackEditorView::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (getLookAndFeel().findColour (juce::Label::textColourId));
    g.setFont (15.0f);
    g.drawFittedText (message, getLocalBounds().reduced (12), juce::Justification::centred, 3);
}

void RackEditorView::parentHierarchyChanged()
{
    // The window that shows the view tells when the performer opens it again.
    auto* window = getTopLevelComponent();

    if (window == watchedWindow.getComponent())
        return;

    if (watchedWindow != nullptr)
        watchedWindow->removeComponentListener (this);

    watchedWindow = window != this ? window : nullptr;

    if (watchedWindow != nullptr)
        watchedWindow->addComponentListener (this);
}

void RackEditorView::componentVisibilityChanged (juce::Component& window)
{
    if (window.isVisible())
        reopenIfUnavailable();
}

void RackEditorView::componentBroughtToFront (juce::Component&)
{
    reopenIfUnavailable();
}

void RackEditorView::reopenIfUnavailable()
{
    if (state == State::unavailable)
        triggerAsyncUpdate();
}
