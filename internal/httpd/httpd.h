// The HTTP layer in one include.
#pragma once
#include "internal/httpd/mime.h"
#include "internal/httpd/request.h"
#include "internal/httpd/response.h"
#include "internal/httpd/serve_content.h"
#include "internal/httpd/server.h"
#include "internal/httpd/url.h"
