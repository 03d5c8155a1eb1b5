// The capture of failures: exceptions handed over by workers and by the
// event delivery, std::terminate, the stacks of the threads.
#include "uCrashReport.Capture.h"

#include "uCrashReport.Environment.h"
#include "uCrashReport.Freeze.h"
#include "uCrashReport.Texts.h"
#include "uExceptions.h"
#include "uGlobalQDVLog.h"
#include "uGlobals.h"
#include "uQueuedCall.h"
#include "uSettings.Folders.h"
#include "uSettings.Params.h"
#include "uSettings.h"
#include "uShared.System.h"
#include "uThreadEx.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>

namespace {

constexpr int cMaxFrames = 64;

// ---- the stack of the last throw of each thread ----
// The unwinding of a caught exception loses the frames where it was thrown;
// the throw records them first.
struct TThrowStack {
    void* Frames[cMaxFrames];
    int Count = 0;
    int First = 0; // the thrower's frame
};
thread_local TThrowStack lastThrow;
std::atomic<bool> recordThrows{false};

QString FormatFrame(void* aAddress) {
    Dl_info info{};
    const auto address = reinterpret_cast<quintptr>(aAddress);
    QString text = QStringLiteral("0x%1").arg(address, 16, 16, QLatin1Char('0'));
    if (dladdr(aAddress, &info) == 0 || !info.dli_fname) {
        return text;
    }
    const auto base = reinterpret_cast<quintptr>(info.dli_fbase);
    text += QStringLiteral(" %1+0x%2").arg(QFile::decodeName(info.dli_fname)).arg(address - base, 0, 16);
    if (info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        text += QLatin1Char(' ') +
                (status == 0 && demangled ? QString::fromUtf8(demangled) : QString::fromUtf8(info.dli_sname));
        std::free(demangled);
    }
    return text;
}

QStringList FormatFrames(void* const* aFrames, int aCount, int aSkip) {
    QStringList frames;
    for (int i = std::max(0, aSkip); i < aCount; ++i) {
        frames << FormatFrame(aFrames[i]);
    }
    return frames;
}

// The index of the frame that returns to aReturnAddress, i.e. the frame of
// the function whose own return address that is; aFallback when none does.
// A count of frames to skip breaks as soon as backtrace() is wrapped (a
// sanitizer's, a profiler's), which puts frames of its own in front.
int FrameReturningTo(void* const* aFrames, int aCount, void* aReturnAddress, int aFallback) {
    for (int i = 0; i < aCount; ++i) {
        if (aFrames[i] == aReturnAddress) {
            return i;
        }
    }
    return aFallback;
}

// The calling thread's stack from the frame aReturnAddress returns to.
[[gnu::noinline]] QStringList CallStackFrom(void* aReturnAddress, int aSkip) {
    void* frames[cMaxFrames];
    const int count = ::backtrace(frames, cMaxFrames);
    return FormatFrames(frames, count, FrameReturningTo(frames, count, aReturnAddress, 2) + aSkip);
}

// ---- the stacks of other threads ----
// A thread asked by a signal writes its own stack into the one request slot.
// One request at a time; the slot is read only after the answer.
const int cSampleSignal = SIGRTMIN + 3;
std::mutex sampleMutex;
struct TSampleRequest {
    std::atomic<pid_t> Target{0};
    std::atomic<bool> Done{false};
    void* Frames[cMaxFrames];
    int Count = 0;
    int First = 0; // the interrupted frame
};
TSampleRequest sampleRequest;

[[gnu::noinline]] void OnSampleSignal(int) {
    const int savedErrno = errno;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == sampleRequest.Target.load()) {
        sampleRequest.Count = ::backtrace(sampleRequest.Frames, cMaxFrames);
        // The handler returns to the signal trampoline; the interrupted
        // frame is the one after the trampoline's.
        void* const trampoline = __builtin_extract_return_addr(__builtin_return_address(0));
        sampleRequest.First = FrameReturningTo(sampleRequest.Frames, sampleRequest.Count, trampoline, 1) + 1;
        sampleRequest.Done.store(true);
    }
    errno = savedErrno;
}

void InstallSampleHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = OnSampleSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(cSampleSignal, &action, nullptr);
    });
}

QString ThreadNameOf(qint64 aThreadID) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(aThreadID));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(comm.readAll().trimmed());
}

// ---- std::terminate ----
std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void OnTerminate() {
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        const std::exception_ptr error = std::current_exception();
        // No unwinding happened: the stack of this call is the failure's.
        const QStringList stack = CurrentCallStack(1);
        const auto [className, message] = error ? DescribeException(error)
                                                : QPair<QString, QString>(QStringLiteral("std::terminate"),
                                                                          QStringLiteral("terminate called"));
        const TCrashReportPtr report = BuildCrashReport(TCrashReportKind::crkException, className, message,
                                                        QStringLiteral("terminate"), stack);
        const QString path = SaveCrashReport(*report);
        std::fprintf(stderr, "Kavrin File Manager: unhandled exception %s: %s (report %s)\n",
                     qPrintable(className), qPrintable(message), qPrintable(path));
    }
    // Ends with SIGABRT; its handler adds nothing to the report just saved.
    RemoveFatalSignalReportFile();
    std::abort();
}

void PostToMainThread(std::function<void()> aCall) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    if (QThread::currentThread() == application->thread()) {
        aCall();
        return;
    }
    PostQueuedCall(application, std::move(aCall));
}

void ShowSavedReport(const TCrashReportPtr& aReport, const QString& aPath) {
    PostToMainThread([aReport, aPath] {
        if (const auto& show = CrashReportHooks().ShowReport) {
            show(aReport, aPath);
        }
    });
}

} // namespace

// The throw records its stack for the report before the unwinding (this
// definition stands in front of the C++ runtime's, which it then calls).
extern "C" void __cxa_throw(void* aObject, void* aType, void (*aDestructor)(void*)) {
    using TThrow = void (*)(void*, void*, void (*)(void*));
    static const auto realThrow = reinterpret_cast<TThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (recordThrows.load(std::memory_order_relaxed)) {
        lastThrow.Count = ::backtrace(lastThrow.Frames, cMaxFrames);
        // The stack starts at the thrower, found by the address this hook
        // returns to: a wrapped backtrace() (a sanitizer's, a profiler's)
        // puts frames of its own in front of this hook's.
        void* const thrower = __builtin_extract_return_addr(__builtin_return_address(0));
        lastThrow.First = FrameReturningTo(lastThrow.Frames, lastThrow.Count, thrower, 1);
    }
    realThrow(aObject, aType, aDestructor);
    __builtin_unreachable();
}

qint64 CurrentThreadID() {
    return static_cast<qint64>(::syscall(SYS_gettid));
}

qint64 MainThreadID() {
    return static_cast<qint64>(::getpid());
}

[[gnu::noinline]] QStringList CurrentCallStack(int aSkip) {
    return CallStackFrom(__builtin_extract_return_addr(__builtin_return_address(0)), aSkip);
}

QStringList LastThrowCallStack() {
    return FormatFrames(lastThrow.Frames, lastThrow.Count, lastThrow.First);
}

[[gnu::noinline]] QStringList ThreadCallStack(qint64 aThreadID) {
    if (aThreadID == CurrentThreadID()) {
        return CallStackFrom(__builtin_extract_return_addr(__builtin_return_address(0)), 0);
    }
    InstallSampleHandler();
    std::lock_guard lock(sampleMutex);
    sampleRequest.Done.store(false);
    sampleRequest.Count = 0;
    sampleRequest.First = 0;
    sampleRequest.Target.store(static_cast<pid_t>(aThreadID));
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(aThreadID), cSampleSignal) != 0) {
        sampleRequest.Target.store(0);
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (!sampleRequest.Done.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sampleRequest.Target.store(0);
    if (!sampleRequest.Done.load()) {
        return {};
    }
    return FormatFrames(sampleRequest.Frames, sampleRequest.Count, sampleRequest.First);
}

QList<TCrashThreadStack> OtherThreadStacks() {
    QList<TCrashThreadStack> stacks;
    const qint64 self = CurrentThreadID();
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        const qint64 id = task.toLongLong();
        if (id == 0 || id == self) {
            continue;
        }
        TCrashThreadStack stack;
        stack.ThreadID = id;
        stack.Name = id == MainThreadID() ? QStringLiteral("Main") : ThreadNameOf(id);
        stack.Frames = ThreadCallStack(id);
        stacks << stack;
    }
    return stacks;
}

bool IsSilentException(const std::exception_ptr& aError) {
    try {
        std::rethrow_exception(aError);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

void ReportFailure(TCrashReportKind aKind, const QString& aClass, const QString& aMessage,
                   const QString& aThreadName, const QStringList& aFailedStack) {
    const TCrashReportPtr report = BuildCrashReport(aKind, aClass, aMessage, aThreadName, aFailedStack);
    const QString path = SaveCrashReport(*report);
    if (TQDVGlobalLogger* log = TQDVGlobalLogger::AccessInstance(0)) {
        log->qdvSendDebugError(
            QStringLiteral("Error report %1: %2: %3").arg(report->BugID, aClass, aMessage));
    }
    ShowSavedReport(report, path);
}

void HandleUnhandledException(const std::exception_ptr& aError, const QString& aThreadName) {
    if (!aError || IsSilentException(aError)) {
        return;
    }
    try {
        std::rethrow_exception(aError);
    } catch (const EQDVSubmitSuggestionPseudoError& suggestion) {
        // Not a failure: the form for the user's suggestion.
        const TCrashReportPtr report = BuildSuggestionReport(suggestion.Message());
        ShowSavedReport(report, QString());
        return;
    } catch (const EQDVExpectedError& expected) {
        const QString message = expected.Message();
        PostToMainThread([message] {
            if (const auto& show = CrashReportHooks().ShowExpectedError) {
                show(message);
            }
        });
        return;
    } catch (...) {
    }
    const QStringList stack = LastThrowCallStack();
    const auto [className, message] = DescribeException(aError);
    ReportFailure(TCrashReportKind::crkException, className, message, aThreadName, stack);
}

void InitCrashReporter() {
    // backtrace() loads libgcc on its first call, which a signal handler must not do.
    void* warmUp[2];
    ::backtrace(warmUp, 2);
    InstallSampleHandler();
    recordThrows.store(true);

    TCrashReportOptions options = CrashReportOptions();
    if (TSettings* settings = TSettings::AccessInstance(0)) {
        options.OutputPath = settings->Folders()->EurekaLogReportsFolder();
        options.SupportURL = settings->ProgramParams()->SupportPage();
        options.ZipPassword = settings->ProgramParams()->BugReportZipPassword();
    }
    options.SupportEMail = QLatin1String(cSupportEMail);
    SetCrashReportOptions(options);
    if (!options.OutputPath.isEmpty()) {
        // The folder is made here: the fatal-signal report is written into it.
        QDir().mkpath(options.OutputPath);
        InstallFatalSignalHandlers(options.OutputPath +
                                   QStringLiteral("/Signal_%1.log").arg(QCoreApplication::applicationPid()));
    }
    previousTerminate = std::set_terminate(OnTerminate);
    TThreadEx::SetExceptionHandler([](std::exception_ptr aError, const QString& aThreadName) {
        HandleUnhandledException(aError, aThreadName);
    });
    if (!options.OutputPath.isEmpty()) {
        // The version note is synced as it is written: on a worker, so the
        // window never waits for a slow disk before it shows.
        TAnonymousThread::CreateAndStart(
            QStringLiteral("Crash reports folder"),
            [folder = options.OutputPath](TAnonymousThread&) { CleanUpCrashReportsFolder(folder); });
    }
    TranslateCrashReporter();
}

void DoneCrashReporter() {
    StopFreezeDetection();
    TThreadEx::SetExceptionHandler({});
    RemoveFatalSignalReportFile();
}
