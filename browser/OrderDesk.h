#pragma once
// The reservation list's commands belong to the order intake, a higher layer than the browser; at start-up it
// installs here how to make the desk that serves a search form. The form makes its desk when it is built.
#include <QString>

#include <functional>
#include <memory>

class CPatSearchForm;

class IOrderDesk {
public:
    // Ends the desk's background work (bounded) before the form goes.
    virtual ~IOrderDesk() = default;
    // Refills the reservation list for the form's date range; false when the statement failed.
    virtual bool SearchReserveList() = 0;
    // Button 1024: deletes the selected orders.
    virtual void OnBnClickedReserveDelete() = 0;
    // A double click on a row of the reservation list (-1 below the rows): registers that order as a patient.
    virtual void OnNMDblclkReserveList(int item) = 0;
    // Appends the orders of a list of order numbers separated by ";".
    virtual void ShowOrdersByApplyNo(const QString& applyNoList) = 0;
    // Button 1015 ("[IPC_ORDERLIST]", the polling): one order-intake run.
    virtual void OnBnClickedReserveSearch() = 0;
    // The order polling: a run every `seconds` (the first after 5 s); none without a positive interval.
    virtual void StartWorklistTimer(int seconds) = 0;
    // Ends the polling and waits (bounded) for a run in progress.
    virtual void StopWorklistTimer() = 0;
    virtual bool IsWorklistTimerActive() const = 0;
    virtual int WorklistIntervalMs() const = 0;
    // "[IPC_SELECT_PATIENT_CHART]": stores, lists and selects the patient the chart bridge handed over.
    virtual bool SelectPatientFromChart() = 0;
    // "[IPC_AWAITER_ORDERLIST]": the awaiting orders listed afresh from the reservation database (a job).
    virtual void ClearAwaiterOrderList() = 0;
};

using OrderDeskMaker = std::function<std::unique_ptr<IOrderDesk>(CPatSearchForm* form)>;
// An empty function removes the maker: forms made later have no desk and their order commands do nothing.
void SetOrderDeskMaker(OrderDeskMaker maker);
const OrderDeskMaker& GetOrderDeskMaker();
