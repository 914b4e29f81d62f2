#pragma once
// The two outside 3D programs started directly on the first slice of a downloaded CT volume: the VURA 3D module
// (kind 3) and InVivoDental (kind 6). A running instance is offered to be closed first (VURA: and its work saved as
// projects); after the start, the patient panel's watcher waits for the VURA module to close and asks once more.
#include "Job3D.h"
#include "JobRunner.h"

#include <atomic>
#include <functional>
#include <memory>

class CViriVedozaView;

// Run on the job's thread. False when nothing was started (the user kept the running instance, no program
// configured, the CT of a VURA project not found: its box shown).
bool LaunchVuraModule(JOB3D_CONTEXT& job, IJob3DHost& host);
bool LaunchInVivoDental(JOB3D_CONTEXT& job, IJob3DHost& host);

// The watcher's logic, without a thread: it polls every second while keepRunning() holds and the module runs,
// then asks once whether to save and registers the record it was started for on Yes.
struct VURA_WATCH_IO {
    std::function<bool()> keepRunning;            // false: the watcher was stopped (nothing asked)
    std::function<void(int ms)> sleep;
    // Whether a VURA module process runs; false when the process list cannot be read (the last answer stands).
    std::function<bool(bool* running)> moduleRunning;
    std::function<int()> askSave;                 // the question's answer (IDYES, IDNO)
    std::function<void()> registerProjects;
};
void RunVuraModuleWatch(const VURA_WATCH_IO& io);
// True when a process of this user runs the VURA module (its program file's name contains "VURA3DMODULE",
// upper-cased); false with *ok false when the process list cannot be read.
bool IsVuraModuleRunning(bool* ok);

// The patient panel's watcher of the VURA module: one job at a time.
class VuraModuleWatch {
public:
    // When cfg has an entry of kind 3: stops the running watcher, then starts one for record, whose Yes registers
    // record's project through view. GUI thread.
    void Start(const CONFIG_INFO& cfg, const IMAGE_TABLE& record, CViriVedozaView* view);
    // Stops a running watcher and waits for it at most 2000 ms. GUI thread.
    void Stop();
    bool IsRunning() const;

private:
    tz::JobHandle m_job;
    std::shared_ptr<std::atomic<bool>> m_stop;
};
// The program's one watcher (the patient panel's).
VuraModuleWatch& TheVuraModuleWatch();
