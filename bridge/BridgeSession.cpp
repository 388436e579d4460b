/*
 * Turns a connection's bytes into request objects, answers each through the host's invoke
 * callback, and keeps the asynchronous preparations that outlive a single request. receive frames
 * lines and classifies them, handleRequest shields routeRequest from exceptions, and routeRequest
 * either answers directly, polls or cancels a preparation, waits synchronously through the finish
 * callback, or starts a worker thread. Preparations sit in a map keyed by requestId and are shared
 * with their worker, which only sets atomic flags; the session thread builds the final reply on
 * the first poll after done. endConnection cancels and joins every worker, so no preparation
 * survives its connection.
 */
#include "bridge/BridgeSession.h"
#include "bridge/BridgeErrorLog.h"
#include "bridge/BridgeProtocol.h"

#include <exception>

BridgeSession::BridgeSession (Host hostToUse, juce::String prefix)
    : host (std::move (hostToUse)),
      requestIdPrefix (prefix.isNotEmpty() ? std::move (prefix) : BridgeProtocol::newRequestIdPrefix())
{
}

BridgeSession::~BridgeSession()
{
    // Destruction runs the same teardown as a disconnect, so no std::thread is still joinable when
    // its record is destroyed; a joinable std::thread's destructor would call std::terminate.
    endConnection();
}

void BridgeSession::beginConnection()
{
    lineBuffer.clear();
    // Restarting the idle clock gives a new client the full timeout before its first request,
    // instead of counting from the previous connection's last request.
    lastRequestTime = nowMs();
}

double BridgeSession::nowMs() const
{
    return host.clockMs ? host.clockMs() : juce::Time::getMillisecondCounterHiRes();
}

void BridgeSession::endConnection()
{
    // Every flag is set before any join, so all workers start giving up together rather than each
    // one only after the previous join returns.
    for (auto& entry : preparations)
        entry.second->cancelled = true;

    for (auto& entry : preparations)
        if (entry.second->worker.joinable())
            entry.second->worker.join();

    preparations.clear();
    lineBuffer.clear();
    // A flood's count of left-out log lines is written when its connection ends, not whenever
    // the next error happens to come.
    BridgeErrorLog::shared().flush();
}

bool BridgeSession::stopRequested() const
{
    return host.shouldStop != nullptr && host.shouldStop();
}

BridgeSession::Verdict BridgeSession::receive (const void* data, std::size_t numBytes, const SendFunction& send)
{
    // Bytes are appended before parsing, so a line split across reads is completed by a later
    // call.
    lineBuffer.append (data, numBytes);
    std::string line;

    // Drains every complete line in the buffer; it leaves only on needMoreData or a close verdict.
    for (;;)
    {
        switch (lineBuffer.nextLine (line))
        {
            case BridgeLineBuffer::Status::needMoreData:
                return Verdict::keepOpen;

            case BridgeLineBuffer::Status::tooLargeWithoutLineFeed:
                send (BridgeProtocol::errorResponse (BridgeProtocol::requestTooLarge));
                return Verdict::close;

            case BridgeLineBuffer::Status::lineTooLong:
                return Verdict::close;

            case BridgeLineBuffer::Status::line:
                break;
        }

        juce::var request;

        switch (BridgeProtocol::classifyLine (line, request))
        {
            case BridgeProtocol::LineKind::blank:
                // Blank lines get no reply and skip the timestamp update below, so they do not
                // keep the connection from idling out.
                continue;

            case BridgeProtocol::LineKind::foreignProtocol:
                return Verdict::close;

            case BridgeProtocol::LineKind::invalidJson:
                // Invalid JSON is answered with an error but keeps the connection, unless that
                // reply cannot be sent.
                if (! send (BridgeProtocol::errorResponse (BridgeProtocol::invalidJsonRequest)))
                    return Verdict::close;
                continue;

            case BridgeProtocol::LineKind::request:
                break;
        }

        lastRequestTime = nowMs();

        // Each reply is sent before the next line is taken, so replies go out in request order.
        if (! send (handleRequest (request)))
            return Verdict::close;
    }
}

juce::var BridgeSession::handleRequest (const juce::var& request)
{
    try
    {
        return routeRequest (request);
    }
    catch (const std::exception& e)
    {
        // Exceptions from routing, the host or thread creation all become an error reply carrying
        // e.what() read as UTF-8.
        return BridgeProtocol::errorResponse (juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        return BridgeProtocol::errorResponse (BridgeProtocol::unknownHostError);
    }
}

juce::var BridgeSession::invokeHost (const juce::var& request)
{
    if (host.invoke == nullptr)
        return BridgeProtocol::errorResponse (BridgeProtocol::hostShuttingDown);

    return BridgeProtocol::normaliseReply (host.invoke (request));
}

juce::var BridgeSession::finish (const juce::var& reply, const juce::String& kind, bool ready)
{
    return invokeHost (BridgeProtocol::finishRequest (reply, kind, ready));
}

juce::var BridgeSession::routeRequest (const juce::var& request)
{
    const auto command = request.getProperty ("command", juce::var()).toString();

    // "finishPreparation" is the request finish builds for the host, so a client cannot send it
    // directly.
    if (command == "finishPreparation")
        return BridgeProtocol::errorResponse (BridgeProtocol::internalCommand);

    if (command == "preparationStatus" || command == "cancelPreparation")
        return pollOrCancel (command, request);

    // Only a kind BridgeProtocol accepts as asynchronous together with a true "async" member
    // starts a background preparation; anything else pending is waited for here.
    const bool asynchronous = BridgeProtocol::isAsynchronousKind (command)
                               && BridgeProtocol::isTrue (request.getProperty ("async", juce::var()));

    if (asynchronous)
    {
        // Eviction runs first; then, with 8 preparations still unfinished, the request is refused
        // before the host does any work.
        evictFinishedPreparations();

        if (countUnfinishedPreparations() >= maximumUnfinishedPreparations)
            return BridgeProtocol::errorResponse (BridgeProtocol::tooManyPending);
    }

    auto reply = invokeHost (request);

    // A reply not marked "pending", or a host without a finish callback, goes back to the client
    // unchanged.
    if (! BridgeProtocol::isTrue (reply.getProperty ("pending", juce::var())) || host.finishCallback == nullptr)
        return reply;

    if (asynchronous)
        return startPreparation (reply, command);

    // A synchronous client waits with its connection blocked; only a stopping server cuts the
    // wait short.
    const auto ready = host.finishCallback (reply, [this] { return stopRequested(); });
    // ready tells the host whether the wait completed or was abandoned.
    return finish (reply, command, ready);
}

juce::var BridgeSession::pollOrCancel (const juce::String& command, const juce::var& request)
{
    const auto requestId = request.getProperty ("requestId", juce::var()).toString();
    // Ids never issued, already evicted or from an earlier connection all answer
    // preparationExpired.
    const auto found = preparations.find (requestId);

    if (found == preparations.end())
        return BridgeProtocol::errorResponse (BridgeProtocol::preparationExpired);

    auto& preparation = *found->second;

    if (command == "cancelPreparation")
    {
        // The record stays: its worker sees the flag within a millisecond, and polls keep
        // answering "cancelled" until the record is evicted or the connection ends.
        preparation.cancelled = true;
        return BridgeProtocol::cancelledReply (requestId);
    }

    // A cancelled preparation answers with an error even if its worker already finished.
    if (preparation.cancelled)
        return BridgeProtocol::errorResponse (BridgeProtocol::preparationCancelled);

    // While the worker runs, polls get the first reply again, which carries "pending" and the
    // requestId.
    if (! preparation.done)
        return preparation.response;

    if (! preparation.resultFinished)
    {
        // The host completes a preparation once; later polls get the same reply again.
        auto result = finish (preparation.response, preparation.kind, preparation.ready);

        if (auto* object = result.getDynamicObject())
        {
            // The final reply keeps the requestId and turns "pending" off so the client can match
            // it to its poll.
            object->setProperty ("requestId", requestId);
            object->setProperty ("pending", false);
        }

        preparation.result = result;
        preparation.resultFinished = true;
    }

    return preparation.result;
}

juce::var BridgeSession::startPreparation (const juce::var& reply, const juce::String& kind)
{
    // Pre-increment makes the first id number 1; the counter is not reset by endConnection, so
    // numbers keep rising across connections.
    const auto number = ++nextPreparationNumber;
    const auto requestId = BridgeProtocol::makeRequestId (requestIdPrefix, number);

    // The requestId is written into the reply object itself, which the record's response and the
    // returned reply share.
    if (auto* object = reply.getDynamicObject())
        object->setProperty ("requestId", requestId);

    auto preparation = std::make_shared<Preparation>();
    preparation->response = reply;
    preparation->kind = kind;
    preparation->sequence = number;
    // The record is stored before the thread starts so the catch below can erase it if creation
    // fails.
    preparations[requestId] = preparation;

    try
    {
        // The worker gets its own copies of the callback and the stop test, and reads only its
        // record, whose response is not modified after this point.
        preparation->worker = std::thread ([preparation, finishCallback = host.finishCallback, shouldStop = host.shouldStop]
        {
            // The worker's stop test combines a client cancel with server shutdown.
            const auto stop = [&preparation, &shouldStop]
            {
                return preparation->cancelled.load() || (shouldStop != nullptr && shouldStop());
            };

            bool ready = false;

            try
            {
                // An exception from the callback counts as not ready and never leaves the thread,
                // where it would call std::terminate.
                ready = finishCallback != nullptr && finishCallback (preparation->response, stop);
            }
            catch (...)
            {
                ready = false;
            }

            // ready is stored before done, which the session reads first.
            preparation->ready = ready;
            preparation->done = true;
        });
    }
    catch (const std::exception& e)
    {
        // std::thread throws std::system_error when no thread can be started; the record is
        // dropped and the client gets an error instead of a pending reply.
        preparations.erase (requestId);
        return BridgeProtocol::errorResponse (juce::String::fromUTF8 (e.what()));
    }

    return reply;
}

void BridgeSession::evictFinishedPreparations()
{
    // With 64 records of which three are done, the oldest done one is removed, leaving 63, and the
    // loop stops; if none is done it returns with the map still full.
    while (preparations.size() >= static_cast<std::size_t> (maximumRememberedPreparations))
    {
        auto oldest = preparations.end();

        for (auto it = preparations.begin(); it != preparations.end(); ++it)
            if (it->second->done && (oldest == preparations.end() || it->second->sequence < oldest->second->sequence))
                oldest = it;

        if (oldest == preparations.end())
            return;

        // done can be set before the thread function returns, so the join waits for it before the
        // std::thread is destroyed.
        if (oldest->second->worker.joinable())
            oldest->second->worker.join();

        preparations.erase (oldest);
    }
}

int BridgeSession::countUnfinishedPreparations() const
{
    int count = 0;

    for (const auto& entry : preparations)
        if (! entry.second->done)
            ++count;

    return count;
}
