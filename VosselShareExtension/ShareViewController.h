// ShareViewController: the share extension's principal class. The host creates it from the
// stored interface (`initWithCoder`) and loads its view; `viewDidLoad` starts one load per image
// attachment of the first input item. Each load's completion (`handleLoadedImage`) copies the
// file into the group container of "group." + hostAppBundleIdentifier and records the copy.
//
// A run ends exactly once, in one of two ways, both completing the extension request:
//   - the hand-off, when every started load has finished: the records of all successful copies,
//     in load-position order, go to the suite's "MediaData" key as JSON, then every responder
//     answering "openURL:" gets "vossel://dataUrl=MediaData#media";
//   - the failure report, at the first load that fails (or whose copy cannot even be placed,
//     because the group container does not resolve): "[ERROR] Error loading data!" on standard
//     output, the "Error" alert, the request completed.
// A completion arriving after the end copies and records nothing. Without any image attachment
// no load starts and the request stays open.
//
// Threads: construction and viewDidLoad on the host's main thread; completions on the loads'
// own threads. Completions copy in parallel; their bookkeeping and the ending, including the
// user-interface calls, are serialised by the controller's lock. A completion holds the
// controller weakly: once it is gone, a failure only writes its diagnostic line.
#pragma once

#include "VosselShareExtension/RedirectType.h"
#include "VosselShareExtension/SharedMediaFile.h"
#include "VosselShareExtension/SharedMediaType.h"
#include "Platform/ExtensionKit/NSExtensionItem.h"
#include "Platform/ExtensionKit/UTType.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UIKit/UIViewController.h"

#include <any>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace VosselShareExtension {

class ShareViewController : public platform::UIViewController {
public:
    using SharedMediaFile = VosselShareExtension::SharedMediaFile;

    static constexpr std::string_view className = "VosselShareExtension.ShareViewController";

    // The only supported construction. Null when the base initialisation gives none.
    static std::shared_ptr<ShareViewController> initWithCoder(const platform::NSCoder& coder);
    // Not supported: stops the process, naming the class.
    [[noreturn]] static std::shared_ptr<ShareViewController> initWithNibName(const std::optional<std::string>& nibName,
                                                                             const platform::NSBundle* bundle);

    void viewDidLoad() override;

    // Offers the hand-off address for `kind` to every responder in the chain that answers
    // "openURL:" (nearest first; none when the text does not parse), then completes the request.
    void handOffToHost(RedirectType kind);

    // The failure report. Holds the controller only weakly: once it is gone, only the
    // diagnostic line is written; the alert is built but not shown and nothing is completed.
    static void reportLoadFailure(const std::weak_ptr<ShareViewController>& controller);

    // The completion of the load at `position` (the attachment's index in the input item).
    static void handleLoadedImage(const std::weak_ptr<ShareViewController>& controller, const std::any& item,
                                  const std::optional<platform::Error>& error, std::size_t position,
                                  const std::shared_ptr<platform::NSExtensionItem>& inputItem);

    // The copy's extension: the text after the shared name's last ".", in its own case (empty
    // when the name ends in "."); the kind's default ("PNG", "MP4", "TXT") when there is no ".".
    static std::string stagedFileExtension(const platform::URL& of, SharedMediaType kind);

    // Copies `from` to `to`, first removing a file already at `to`. On failure writes
    // "Cannot copy item at <from> to <to>: <error>" and gives false.
    static bool stageFile(const platform::URL& from, const platform::URL& to);

    // The default (a build setting) without a bundle identifier; else the identifier without its
    // last 21 characters, the length of ".VosselShareExtension", whatever they are.
    static std::string hostAppBundleIdentifierFor(const std::optional<std::string>& bundleIdentifier);
    static std::string_view defaultHostAppBundleIdentifier();

    const std::string& hostAppBundleIdentifier() const { return hostAppBundleIdentifier_; }
    std::string groupIdentifier() const { return "group." + hostAppBundleIdentifier_; }

    // The records made so far, in load-position order.
    std::vector<SharedMediaFile> sharedMedia() const;

    const std::string shareProtocol{"vossel"};
    const std::string sharedKey{"MediaData"};
    const std::string imageContentType{platform::kUTTypeImage};

private:
    ShareViewController();

    bool hasRunEnded() const;
    // Ends the run through the failure report unless it has ended already.
    static void failRun(const std::weak_ptr<ShareViewController>& controller);
    // Writes the store and hands off; the caller holds runMutex_ and has ended the run.
    void storeAndHandOff();

    std::string hostAppBundleIdentifier_;

    mutable std::mutex runMutex_;
    // Guarded by runMutex_: records by load position, the loads still to finish, the end.
    std::vector<std::pair<std::size_t, SharedMediaFile>> sharedMedia_;
    std::size_t pendingLoads_ = 0;
    bool runEnded_ = false;
};

} // namespace VosselShareExtension
