#pragma once

#include "vantery/core/providers/provider.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <memory>

namespace vantery {

class AppLifecycleSource;
class DeepLinkSource;
class HttpClient;
class NativeSecureValues;
class PrefsStore;
class SecureSessionStorage;
class SupabaseClient;
class TimerFactory;
struct AuthSession;

// The compiled-in backend address and anonymous key (build settings).
QUrl backendUrl();
QString backendAnonKey();

// What initSupabase needs beside the installation id; empty fields take the platform's.
struct SupabaseInitOptions {
    QUrl url;                                   // default: backendUrl()
    QString anonKey;                            // default: backendAnonKey()
    std::shared_ptr<HttpClient> http;           // the HTTP client under the refresh guard (test hook)
    std::shared_ptr<NativeSecureValues> keychain;
    // The old session copy and the sign-out mark: start-up passes the app's preferences
    // (the default, a memory store, forgets the mark at process end).
    std::shared_ptr<PrefsStore> prefs;
    std::shared_ptr<TimerFactory> timers;
    AppLifecycleSource *lifecycle = nullptr;    // resume retries of the session storage
    std::function<QDateTime()> now;             // default: the system time
    // Incoming app links; those that finish a sign-in (isAuthCallbackLink) are taken.
    std::shared_ptr<DeepLinkSource> links;
};

struct SupabaseBundle {
    std::unique_ptr<SupabaseClient> client;
    std::shared_ptr<SecureSessionStorage> storage;
};
// Makes a backend client over the keychain session storage (not yet initialised: call
// client->auth().initialize()). initSupabase makes the app's one with it.
SupabaseBundle createSupabase(QString installationId, SupabaseInitOptions options);

// Makes the one backend client: keychain session storage, refresh guard on every HTTP
// request, installation header; installs a stored session. A second call does nothing.
QCoro::Task<void> initSupabase(QString installationId, SupabaseInitOptions options = {});

// The client and storage made by initSupabase (null before).
SupabaseClient *appSupabaseClient();
std::shared_ptr<SecureSessionStorage> appSessionStorage();
// Forgets the client made by initSupabase (tests only).
void resetSupabaseForTests();

// The HTTP client given to the backend client: the refresh guard over `inner`.
std::shared_ptr<HttpClient> appSupabaseHttpClient(std::shared_ptr<SecureSessionStorage> storage,
                                                  std::shared_ptr<HttpClient> inner,
                                                  std::function<SupabaseClient *()> client);

// Finishes a sign-in from an app link when the link is an auth callback; failures are logged.
QCoro::Task<void> finishSignInFromLink(SupabaseClient &client, QUrl link);

// Installs a stored session in `client` when it has none yet.
QCoro::Task<void> recoverSupabaseSession(SupabaseClient &client, QString stored);

// The backend client made by initSupabase; reading it before fails.
extern const Provider<SupabaseClient *> supabaseClientProvider;

}  // namespace vantery
