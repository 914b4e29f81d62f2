#pragma once
// The two outside 3D programs started directly on the first slice of a downloaded CT volume: the VURA 3D module
// (kind 3) and InVivoDental (kind 6). A running instance is offered to be closed first (VURA: and its work saved as
// projects); after the start, the patient panel's watcher waits for the VURA module to close and asks once more.
// Only this user's processes count: another user's module is neither asked about nor ended.
#include "Job3D.h"
#include "JobRunner.h"

#include <functional>
#include <mutex>

class CViriVedozaView;

// Run on the job's thread. False when nothing was started (the user kept the running instance, no program
// configured or it did not start, the CT of a VURA project not found, a slice path that would leave TempDown: each
// with its box shown). The program gets the first slice's path in the Windows form as its only argument.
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
// True when a process of this user runs the VURA module (its program file's name, upper-cased and without a
// trailing ".EXE", contains "VURA3DMODULE"); false with *ok false when the process list cannot be read.
bool IsVuraModuleRunning(bool* ok);

// The patient panel's watcher of the VURA module: one job of the job runner at a time, ended cooperatively.
class VuraModuleWatch {
public:
    using Register = std::function<void(const IMAGE_TABLE&)>;
    // When cfg has an entry of kind 3 (any of the five): stops the running watcher, then starts one for record,
    // whose Yes registers record's project through view (RegisterVuraProjects) on the watcher's thread.
    void Start(const CONFIG_INFO& cfg, const IMAGE_TABLE& record, CViriVedozaView* view);
    // The same with the registration given.
    void Start(const CONFIG_INFO& cfg, const IMAGE_TABLE& record, Register registerProjects);
    // Stops a running watcher and waits for it at most 2000 ms; a stopped watcher asks nothing.
    void Stop();
    bool IsRunning() const;
    // Stops a running watcher, as the launcher does before it closes the module itself, and gives the record the
    // watcher was started for: the record whose project the running module holds. False when none ran. Any thread.
    bool Release(IMAGE_TABLE* record);

private:
    mutable std::mutex m_lock;
    tz::JobHandle m_job;
    IMAGE_TABLE m_record;
};
// The program's one watcher (the patient panel's).
VuraModuleWatch& TheVuraModuleWatch();
