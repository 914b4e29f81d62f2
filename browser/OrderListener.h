#pragma once
// The HL7 order listener belongs to the order intake, a higher layer than the browser; at start-up it installs
// here how to start one. The search tab window starts it when it is created and stops it before it goes.
#include <functional>
#include <memory>

class CSWSearchWnd;

class IOrderListener {
public:
    // Stops the listener and waits (bounded) for its work to end. It runs on the GUI thread, so the listener
    // hands its orders over by posting to the window, never by waiting on the GUI thread.
    virtual ~IOrderListener() = default;
};

// Starts a listener that hands the orders it takes to the window (UpdateReserveItem); null when none could start.
// Called on the GUI thread while the window is being made: its forms exist, it is not shown yet.
using OrderListenerStarter = std::function<std::unique_ptr<IOrderListener>(CSWSearchWnd* window)>;
// An empty function removes the starter: no listener is started.
void SetOrderListenerStarter(OrderListenerStarter starter);
const OrderListenerStarter& GetOrderListenerStarter();
