/*
 * Lets a remote-input session on either side of a call talk through that call's CallInputLink.
 * Each call asks the link for current() anew and passes the work on, so nothing about the channels
 * is cached here. Frames go over the reliable channel and moves over the unreliable one.
 */
#pragma once

// The call's remote-input link as the host session and the viewer read and write it.

#include <memory>

#include "vantery/features/calls/application/input_link.h"
#include "vantery/features/remote_control/application/remote_input_viewer.h"

namespace vantery::remote_control {

class CallInputAdapter final : public remote_input::ViewerLink {
public:
    // The link is shared with the controller, which closes it itself; this class never does.
    CallInputAdapter(std::shared_ptr<calls::CallInputLink> link, bool host) : _link(std::move(link)), _host(host) {}
    remote_input::Subscription listenReliable(std::function<void(const QByteArray &)> onFrame,
                                              std::function<void()> onEnd) override {
        // The subscription stays with the link that is current at this moment.
        return _link->current().reliable().inbound.listen(std::move(onFrame), std::move(onEnd));
    }
    // The host hears moves on their own channel; the viewer hears the host on one.
    bool hasUnreliable() const override { return _host; }
    remote_input::Subscription listenUnreliable(std::function<void(const QByteArray &)> onFrame) override {
        return _link->current().unreliable().inbound.listen(std::move(onFrame));
    }
    bool isOpen() const override { return _link->current().reliable().isOpen(); }
    bool isEnded() const override { return _link->current().ended(); }
    remote_input::Subscription listenOpen(std::function<void(bool)> onOpen) override {
        return _link->current().openChanges().listen(std::move(onOpen));
    }
    void send(const QByteArray &frame) override { _link->current().reliable().send(frame); }
    // hasUnreliable() speaks of listening only: the viewer answers false there and still sends its
    // moves here.
    void sendMoves(const QByteArray &frame) override { _link->current().unreliable().send(frame); }
    std::optional<int> movesBuffered() const override { return _link->current().unreliable().bufferedAmount(); }
    const std::shared_ptr<calls::CallInputLink> &link() const { return _link; }

private:
    std::shared_ptr<calls::CallInputLink> _link;
    bool _host;
};

}  // namespace vantery::remote_control
