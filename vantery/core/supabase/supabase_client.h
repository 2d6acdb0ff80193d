#pragma once

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/postgrest_query.h"

#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <memory>

namespace vantery {

class AuthClient;
class RealtimeClient;
class SessionStorage;
class TimerFactory;

struct SupabaseClientOptions {
    QUrl url;  // the backend address (https://host)
    QString anonKey;
    // Added to every request (the installation header).
    QMap<QString, QString> headers;
    // Every HTTP request goes through this client (the session refresh guard in the app).
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<SessionStorage> storage;
    std::shared_ptr<TimerFactory> timers;
    NowFn now;
    bool autoRefreshToken = true;
};

struct SignedUpload {
    QUrl signedUrl;
    QString token;
    QString path;
};

// The app's own client of the hosted backend: auth, REST tables and procedures, edge
// functions, storage links and the realtime socket.
// A procedure's answer decoded: null for an empty answer, a bare scalar as itself, and
// text that is no JSON as a string.
QJsonValue decodeRpcAnswer(const QByteArray &body);
// The same with every text cut to its limit for the procedure's answer (answer_texts.h).
QJsonValue decodeProcedureAnswer(const QString &procedure, const QByteArray &body);

class SupabaseClient : public QObject {
    Q_OBJECT
public:
    explicit SupabaseClient(SupabaseClientOptions options, QObject *parent = nullptr);
    ~SupabaseClient() override;

    AuthClient &auth() { return *_auth; }
    RealtimeClient &realtime() { return *_realtime; }
    const QUrl &url() const { return _o.url; }

    PostgrestQuery from(const QString &table) { return PostgrestQuery(this, table); }
    // A remote procedure; the decoded answer (null for an empty one), its texts cut to their
    // limits (answer_texts.h). Every answer the app reads passes one of these cuts: the REST
    // tables' in PostgrestQuery, the procedures' here and the edge functions' in sendFunction.
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject params = {}, AbortSignal *abort = nullptr);
    // The same, the answer as the server wrote it, uncut: only for the sync pull, which needs its
    // key order and maps every row it keeps through the store's cut.
    QCoro::Task<QByteArray> rpcText(QString name, QJsonObject params = {}, AbortSignal *abort = nullptr);
    // A remote procedure whose parameters are sent as given, in their own key order.
    QCoro::Task<QJsonValue> rpcJson(QString name, QByteArray params, AbortSignal *abort = nullptr);
    // An edge function; raises FunctionException for a non-success status and
    // FunctionFetchException when there is no answer.
    QCoro::Task<QJsonValue> invokeFunction(QString name, QJsonValue body = QJsonObject{},
                                           QMap<QString, QString> headers = {}, QByteArray method = "POST",
                                           AbortSignal *abort = nullptr);
    // An edge function called with a JSON text written by the caller (keys in a fixed order).
    QCoro::Task<QJsonValue> invokeFunctionJson(QString name, QByteArray json);
    // Storage links.
    QCoro::Task<QUrl> createSignedUrl(QString bucket, QString path, int expiresInSecs);
    QCoro::Task<SignedUpload> createSignedUploadUrl(QString bucket, QString path);

    // Building blocks for the service clients.
    HttpHeaders serviceHeaders() const;
    QUrl restUrl(const QString &table, const QString &query) const;
    QCoro::Task<HttpResponse> sendHttp(HttpRequest request);

private:
    QCoro::Task<QByteArray> rpcJsonText(QString name, QByteArray params, AbortSignal *abort);
    QUrl serviceUrl(const QString &path) const;
    HttpRequest functionRequest(const QString &name, const QMap<QString, QString> &headers, QByteArray method,
                                AbortSignal *abort) const;
    QCoro::Task<QJsonValue> sendFunction(HttpRequest request, QString name);
    static QString storagePath(const QString &bucket, const QString &path);

    SupabaseClientOptions _o;
    std::unique_ptr<AuthClient> _auth;
    std::unique_ptr<RealtimeClient> _realtime;
};

}  // namespace vantery
