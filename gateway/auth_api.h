#pragma once

#include "gateway/http_router.h"

namespace ostrel::gateway {

class SeedStore;
class SessionRegistry;

// The sign-in API: POST /api/v1/auth/login and /api/v1/auth/restore.
// Success answers {"ok": true, "session_token", "account"}; failures
// {"ok": false, "error"} with 400 (bad body) or 401 (credentials, session).
class AuthApi {
public:
    AuthApi(const SeedStore &seed, SessionRegistry &sessions) : _seed(seed), _sessions(sessions) {}

    void install(HttpRouter &router);

    HttpResponse login(const HttpRequest &request);
    HttpResponse restore(const HttpRequest &request);

private:
    const SeedStore &_seed;
    SessionRegistry &_sessions;
};

} // namespace ostrel::gateway
