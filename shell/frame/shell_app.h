// CShellApp: the application object of `shell`. It decides the run mode (RIP mode when the
// interpreter host can be made, stand-alone otherwise), brings up COM, the resource
// library, the log document and the main frame, registers or unregisters the COM server
// when the command line asks, keeps the program to one instance, publishes its class
// objects, shows the splash and hands over to the main frame's start-up. On exit it waits
// for outstanding COM clients and withdraws its class objects.
#pragma once

#include <QDialog>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/rpc/local_server.h"
#include "platform/message_target.h"

namespace vq::platform {
class IClassFactory;
class NamedMutex;
}  // namespace vq::platform

namespace vq::shell {
class CLogDoc;
class CPSIHost;
class CRecentFileList;
class CShellEventLog;
class CShellQueryHandler;
class CShellVersion;
}  // namespace vq::shell

namespace vq::shell::ui {

class CMainFrame;

// The command line as the shell reads it: "RegServer" and "UnregServer" after "-" or "/"
// in any case, the COM layer's "--embedding" (or the framework's "-Embedding"), and a log
// file to open.
class CShellCommandLineInfo {
public:
    void ParseParam(const std::string& text, bool isSwitch, bool isLast);
    // Splits each argument into switch or parameter and parses it.
    void Parse(const std::vector<std::string>& arguments);

    int m_bRegServer = 0;
    int m_bUnregServer = 0;
    int m_bEmbedding = 0;
    std::string m_strFileName;
};

// The About box (dialog 100): product (182), version (183) and date (211).
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(const std::string& product, const std::string& version, const std::string& date,
              const std::string& caption, QWidget* parent);
};

// A shell started by hand (not to register) marks itself starting as soon as it runs, and
// takes the start locks of its classes that an activation starting a server holds too; it
// keeps both until it serves its classes. A client arriving meanwhile waits for this shell,
// and a shell its activation started ends for it, instead of a second, hidden shell taking
// the data root. The locks are given up after the time a started server has to register.
struct ClassStartLocks {
    std::unique_ptr<platform::rpc::ServerStartMark> mark;
    std::vector<std::unique_ptr<platform::rpc::ServerStartLock>> locks;
};
ClassStartLocks HoldClassStarts(const std::vector<std::string>& arguments);

class CShellApp : public QObject {
    Q_OBJECT
public:
    // `programPath` is the running program's file: its folder becomes the current directory.
    CShellApp(std::filesystem::path programPath, std::vector<std::string> arguments, platform::MessageLoop& loop);
    ~CShellApp() override;

    // The locks HoldClassStarts took before the application was made; InitInstance takes
    // them itself when none were kept.
    void KeepStartLocks(ClassStartLocks locks);
    // True: run the message loop. False: the program ends (GetExitCode says how).
    bool InitInstance();
    // Waits for COM clients, withdraws the class objects and releases what start-up made.
    int ExitInstance();
    // InitInstance, the Qt event loop until the main window is destroyed, the frame's
    // deletion and ExitInstance; the program's exit code.
    int Run();
    // Deletes the main frame once its window was destroyed (the loop's end does it in Run).
    void DeleteMainFrame();

    // Idle time: the output monitor refreshes its move buttons.
    bool OnIdle(long count);
    void OnFileNew();
    void OnFileOpen();
    // The log's lines into its own file, or into one the operator names, which the log
    // then goes on in; a failure is shown.
    void OnFileSave();
    void OnFileSaveAs();
    // Opens that entry of the recent-file list; an entry that cannot be opened leaves it.
    void OnOpenRecentFile(int index);
    void OnAppAbout();

    CMainFrame* GetMainFrame() const { return m_pMainFrame; }
    CLogDoc* GetDocument() const { return m_pDocument.get(); }
    CRecentFileList* GetRecentFiles() const { return m_pRecentFiles.get(); }
    CShellQueryHandler* GetQueryHandler() const { return m_pQueryHandler; }
    bool IsRipMode() const { return m_pInterpreterHost != nullptr; }
    bool ClassObjectsRegistered() const { return m_bClassObjectsRegistered; }
    int GetExitCode() const { return m_nExitCode; }
    // The document template's identifier: 3 in RIP mode, 2 in stand-alone mode.
    int GetTemplateId() const { return IsRipMode() ? 3 : 2; }
    const std::string& GetAppName() const { return m_strAppName; }
    // The stand-alone start banner as it was logged.
    std::string FormatStartBanner() const;

    // How long ExitInstance waits for each class's clients: `polls` waits of `pollMs`. The
    // close has ended their sessions and told them so; a client that does not let go within
    // a second after that (silent, frozen) is not waited for.
    int m_nExitPolls = 10;
    int m_nExitPollMs = 100;

private:
    bool SaveDocumentTo(const std::string& path);
    void RunRegistration(bool registering);
    void WaitForClients(long (*clients)());
    void SetProcessPriority();

    std::filesystem::path m_programPath;
    std::vector<std::string> m_arguments;
    platform::MessageLoop& m_loop;

    ClassStartLocks m_startLocks;
    std::unique_ptr<platform::NamedMutex> m_pInstanceMutex;
    CPSIHost* m_pInterpreterHost = nullptr;
    CShellEventLog* m_pEventLog = nullptr;
    bool m_bClassObjectsRegistered = false;
    std::unique_ptr<CShellVersion> m_pVersion;
    CShellQueryHandler* m_pQueryHandler = nullptr;
    std::vector<uint32_t> m_classCookies;
    std::vector<platform::IClassFactory*> m_classFactories;
    uint32_t m_nBlockPoolCookie = 0;  // the input channel's block pool class; 0: none
    bool m_bModuleLocked = false;
    bool m_bComInitialised = false;
    platform::HRESULT m_hrSecurity = 0;

    // Before the document, which adds to it.
    std::unique_ptr<CRecentFileList> m_pRecentFiles;
    std::unique_ptr<CLogDoc> m_pDocument;
    CMainFrame* m_pMainFrame = nullptr;
    std::string m_strAppName;
    int m_nExitCode = 0;
    bool m_bStarted = false;
};

}  // namespace vq::shell::ui
