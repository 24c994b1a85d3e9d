#include "KivdLifecycle.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ChannelTester.h"
#include "ControlSocket.h"
#include "CrashHandler.h"
#include "CurlManager.h"
#include "Daemonize.h"
#include "Events.h"
#include "GPIOManager.h"
#include "KivdCommandLine.h"
#include "MainLoop.h"
#include "MqttService.h"
#include "MultiSync.h"
#include "PidFileLock.h"
#include "Player.h"
#include "PluginManager.h"
#include "RuntimeInfo.h"
#include "Scheduler.h"
#include "Timers.h"
#include "Sensors.h"
#include "Sequence.h"
#include "SignalRequests.h"
#include "WarningHolder.h"
#include "channeloutput/ChannelOutputManager.h"
#include "channeloutput/OutputMonitor.h"
#include "commands/CommandManager.h"
#include "kivversion.h"
#include "common.h"
#include "effects.h"
#include "gpio/PinCapabilities.h"
#include "gpio/PinProviderChoice.h"
#include "log.h"
#include "mediaoutput/MediaOutput.h"
#include "overlays/PixelOverlayManager.h"
#include "overlays/wled/WLEDEffect.h"
#include "settings.h"

namespace {

// "/system/kivd/#": stop or restart the daemon.
void kivdCallback(const std::string& topic, const std::string& payload) {
    LogDebug(kivlog::General, "System Callback for %s\n", topic.c_str());
    if (endsWith(topic, "/stop")) {
        LogInfo(kivlog::General, "Stopping KIV for request:   %s\n", topic.c_str());
        ShutdownKIVD(false);
    } else if (endsWith(topic, "/restart")) {
        LogInfo(kivlog::General, "Restarting KIV for request:   %s\n", topic.c_str());
        ShutdownKIVD(true);
    } else {
        LogWarn(kivlog::General, "Invalid request in kivd_callback  %s\n", topic.c_str());
    }
}

// "/system/shutdown" and "/system/restart": the operating system, through the web server.
void systemCallback(const std::string& topic, const std::string& payload) {
    LogDebug(kivlog::General, "System Callback for %s\n", topic.c_str());
    std::string response;
    if (endsWith(topic, "/shutdown")) {
        LogInfo(kivlog::General, "Shutting down OS for request:   %s\n", topic.c_str());
        urlGet("http://localhost/api/system/shutdown", response);
    } else if (endsWith(topic, "/restart")) {
        LogInfo(kivlog::General, "Restarting KIV for request:   %s\n", topic.c_str());
        urlGet("http://localhost/api/system/reboot", response);
    } else {
        LogWarn(kivlog::General, "Invalid  request in mqtt_system_callback  %s\n", topic.c_str());
    }
}

void loadSensors() {
    Sensors::INSTANCE.DetectHWSensors();
    Json::Value cape;
    if (LoadJsonFromFile(getKIVMediaDir("/tmp/cape-sensors.json"), cape) && cape.isObject()) {
        if (cape.isMember("sensorSources")) {
            Sensors::INSTANCE.addSensorSources(cape["sensorSources"]);
        }
        if (cape.isMember("sensors")) {
            Sensors::INSTANCE.addSensors(cape["sensors"]);
        }
    }
    Json::Value user;
    if (LoadJsonFromFile(getKIVMediaDir("/config/sensors.json"), user) && user.isObject() &&
        user.isMember("sensors")) {
        Sensors::INSTANCE.addSensors(user["sensors"]);
    }
}

// What a restart needs to resume the scheduled playlist, taken as soon as the loop ends,
// before shutdown tears the player's surroundings down.
struct ResumePoint {
    bool scheduled = false;
    std::string playlist;
    int position = 0;
};

ResumePoint takeResumePoint() {
    ResumePoint point;
    if (Player::INSTANCE.GetStatus() == Player::PLAYING && Player::INSTANCE.WasScheduled()) {
        point.scheduled = true;
        point.playlist = Player::INSTANCE.GetPlaylistName();
        point.position = Player::INSTANCE.GetPosition();
    }
    return point;
}

int restart(const std::string& logLevels, const ResumePoint& resume) {
    std::string program = getKIVDDir("/src/kivd");
    std::vector<std::string> args = BuildRestartArguments(getSettingInt("daemonize") != 0, logLevels,
                                                          resume.scheduled, resume.playlist, resume.position);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    LogErr(kivlog::General, "Restart failed: could not execute %s: %s\n", program.c_str(), strerror(errno));
    return 1;
}

void makeMediaFolders() {
    // An empty media directory still gets a log file and the daemon's scratch files.
    for (const char* folder : {"/logs", "/tmp"}) {
        std::string path = getKIVMediaDir(folder);
        if (!DirectoryExists(path) && mkdir(path.c_str(), 0775) == 0) {
            SetFilePerms(path, true);
        }
    }
}

// One daemon at a time; false when this one must not run (the reason is printed).
bool takeDaemonLock() {
    pid_t holder = 0;
    std::string problem;
    switch (PidFileLock::INSTANCE.Acquire(KIVD_PID_FILE, holder, problem)) {
    case PidFileLock::Result::TAKEN:
        return true;
    case PidFileLock::Result::HELD_BY_OTHER:
        fprintf(stderr, "%s\n", AlreadyRunningMessage(holder).c_str());
        return false;
    case PidFileLock::Result::FAILED:
        break;
    }
    fprintf(stderr,
            "kivd: %s. kivd keeps its PID file and control socket in %s: run it as root, or make %s "
            "writable for this user.\n",
            problem.c_str(), KIVD_RUN_DIR, KIVD_RUN_DIR);
    LogErr(kivlog::General, "Not starting: %s\n", problem.c_str());
    return false;
}

} // namespace

int RunKivd(int argc, char* argv[]) {
    if (KivdAsksForVersion(argc, argv)) {
        printVersionInfo();
        return 0;
    }
    InstallCrashHandlers();
    if (!InstallRequestSignalHandlers()) {
        LogWarn(kivlog::General, "Failed to install the stop and restart signal handlers.\n");
    }

    KIVLogger::INSTANCE.Init();
    LoadSettings(argv[0]);
    curl_global_init(CURL_GLOBAL_ALL);

    KivdCommandLineResult options = ParseKivdCommandLine(argc, argv);
    if (options.exit) {
        return options.status;
    }
    // Without it there is no show, no settings and nowhere to log: say so once and stop.
    std::string mediaDir = getKIVMediaDir("");
    if (!DirectoryExists(mediaDir)) {
        fprintf(stderr, "kivd: the media folder %s does not exist (set KIV_MEDIA_DIR or www/media_root.txt)\n",
                mediaDir.c_str());
        return 1;
    }
    // Before daemonising, so that a refused start reaches the caller as status 1.
    if (!takeDaemonLock()) {
        return 1;
    }
    makeMediaFolders();
    RefreshCrashHandlerSettings();

    std::string restartedMarker = getKIVMediaDir("/tmp/kivd_restarted");
    if (FileExists(restartedMarker)) {
        unlink(restartedMarker.c_str());
        SetSetting("restarted", 1);
    }
    if (loggingToFile()) {
        logVersionInfo();
    }
    if (getSettingInt("daemonize")) {
        Daemonize();
        PidFileLock::INSTANCE.UpdatePid();
    }

    PinCapabilities::InitGPIO("KIVD", ChoosePinProvider());
    srand((unsigned)time(nullptr));
    CommandManager::INSTANCE.Init();
    OutputMonitor::INSTANCE.Initialize();

    StartMqtt();

    Events::AddCallback("/system/kivd/#", kivdCallback);
    Events::AddCallback("/system/shutdown", systemCallback);
    Events::AddCallback("/system/restart", systemCallback);
    WarningHolder::SetWarningsFile(getKIVMediaDir("/tmp/warnings.json"));
    WarningHolder::StartNotifyThread();

    LogInfo(kivlog::General, "Creating Scheduler, Playlist, and Sequence\n");
    scheduler = new Scheduler();
    sequence = new Sequence();
    // The engine may call this with its locks held: run the preset from the main loop's
    // timers instead, so a preset that stops or starts playback cannot deadlock the engine.
    sequence->SetPresetTrigger([](const std::string& name, std::map<std::string, std::string>& keywords) {
        Timers::INSTANCE.addTimer("", GetTimeMS(), [name, keywords]() mutable {
            CommandManager::INSTANCE.TriggerPreset(name, keywords);
        });
    });
    // A panel reload changes the channels the outputs read; the open sequence reads them.
    SetOutputRangesChangedHook([] { sequence->OutputRangesChanged(); });
    LogInfo(kivlog::General, "Creation of Scheduler, Playlist, and Sequence Complete\n");

    if (!MultiSync::INSTANCE.Init()) {
        LogErr(kivlog::General, "Player synchronisation failed to start.\n");
        // A running notifier thread must not meet the static destructors.
        WarningHolder::StopNotifyThread();
        exit(1);
    }
    // Commands go to other players as sync packets; those sent to us run in the registry.
    CommandManager::INSTANCE.SetMultiSyncSender(
        [](const std::string& hosts, const std::string& name, const std::vector<std::string>& args) {
            return MultiSync::INSTANCE.SendKIVCommandPacket(hosts, name, args);
        });
    MultiSync::INSTANCE.SetCommandRunner([](const std::string& name, const std::vector<std::string>& args) {
        CommandManager::INSTANCE.run(name, args);
    });
    loadSensors();
    Player::INSTANCE.Init();

    PluginManager::INSTANCE.init();
    InitMediaOutput();
    PixelOverlayManager::INSTANCE.Initialize();
    registerWLEDEffects();
    InitializeChannelOutputs();
    OutputMonitor::INSTANCE.AutoEnableOutputs();
    PluginManager::INSTANCE.loadUserPlugins();

    if (!getSettingInt("restarted")) {
        sequence->SendBlankingData();
    }
    InitEffects();
    ChannelTester::INSTANCE.RegisterCommands();
    WriteRuntimeInfoFile(MultiSync::INSTANCE.GetSystems(true, false));

    CommandManager::INSTANCE.TriggerPreset("KIVD_STARTED");
    MainLoop();
    ResumePoint resume = takeResumePoint();
    CommandManager::INSTANCE.TriggerPreset("KIVD_STOPPED");

    Events::PrepareForShutdown();
    StopMqtt();
    CleanupMediaOutput();
    CloseEffects();
    OutputMonitor::INSTANCE.AutoDisableOutputs();
    CloseChannelOutputs();
    // After the outputs, which hold its models; the models' shared memory stays for a restart.
    PixelOverlayManager::INSTANCE.Shutdown();
    CommandManager::INSTANCE.Cleanup();
    MultiSync::INSTANCE.ShutdownSync();
    PluginManager::INSTANCE.Cleanup();
    GPIOManager::INSTANCE.Cleanup();
    delete scheduler;
    scheduler = nullptr;
    SetOutputRangesChangedHook(nullptr);
    delete sequence;
    sequence = nullptr;
    runMainKIVDLoop = -1;
    Sensors::INSTANCE.Close();
    WarningHolder::StopNotifyThread();
    // Requests the outputs sent on their way out (a controller switched off) still go.
    CurlManager::INSTANCE.Shutdown(2000);
    curl_global_cleanup();
    std::string logLevels = KIVLogger::INSTANCE.GetLogLevelString();
    CloseCommand();

    bool restarting = restartKIVD;
    if (restarting) {
        // Logged and tidied before the descriptors go, so nothing is written into a closed
        // or reused descriptor.
        LogInfo(kivlog::General, "Performing Restart.\n");
        unlink(RuntimeInfoFilePath().c_str());
    }
    if (restarting) {
        // The new process adopts the lock, so no other kivd can start in between.
        PidFileLock::INSTANCE.PrepareForExec();
    }
    CloseOpenFiles(restarting ? PidFileLock::INSTANCE.Descriptor() : -1);
    WarningHolder::clearWarningsFile();
    if (restarting) {
        return restart(logLevels, resume);
    }
    LogInfo(kivlog::General, "kivd stopped.\n");
    return 0;
}
