// Media change notices: a job polls whether each recorder holds a medium and tells the receiver of every change.
#include "DiscInternal.h"

#include "JobRunner.h"

#include <QDir>
#include <QMap>
#include <QPointer>

using namespace tz::disc;

struct DiscMediaWatcher::Impl {
    tz::JobHandle job;
};

namespace {

// Whether each recorder holds a medium now: the drives' device nodes and the stand-ins.
QMap<QString, bool> MediaNow(const QStringList& devices)
{
    QMap<QString, bool> now;
    for (const QString& device : devices)
        if (!IsWriting(device))  // a drive being written keeps its medium; its node may be busy
            now.insert(device, DeviceHasMedium(device));
    for (const DISC_STAND_IN& d : StandIns())
        now.insert(d.address, d.profile != 0);
    return now;
}

} // namespace

DiscMediaWatcher::DiscMediaWatcher(QObject* receiver, int intervalMs) : d(std::make_unique<Impl>())
{
    if (!receiver)
        return;
    const int interval = std::max(intervalMs, 10);
    QStringList devices;
    if (DriveScanEnabled()) {
        for (const QString& node : QDir(QStringLiteral("/dev")).entryList({QStringLiteral("sr[0-9]*")}, QDir::System))
            devices << QStringLiteral("/dev/") + node;
    }
    QPointer<QObject> target(receiver);
    d->job = tz::JobRunner::Instance().Start(
        QStringLiteral("disc media"),
        [devices, interval, target](tz::JobContext& job) {
            QMap<QString, bool> last = MediaNow(devices);
            while (job.Token().SleepFor(interval)) {
                const QMap<QString, bool> now = MediaNow(devices);
                for (auto it = now.cbegin(); it != now.cend(); ++it) {
                    const auto before = last.constFind(it.key());
                    // A stand-in registered meanwhile counts as inserted only when it has a medium.
                    const bool had = before != last.cend() && before.value();
                    if (had == it.value())
                        continue;
                    const QString address = it.key();
                    const WPARAM event = it.value() ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
                    // The record is made on the receiver's thread and lives for the call there.
                    job.Post([target, address, event] {
                        if (!target)
                            return;
                        DEV_BROADCAST_VOLUME volume;
                        volume.address = address;
                        tz::SendMessage(target, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume));
                    });
                }
                last = now;
            }
            return QVariant();
        },
        receiver);
}

DiscMediaWatcher::~DiscMediaWatcher()
{
    if (d->job.IsValid()) {
        d->job.Cancel();
        d->job.Wait(2000);
    }
}
