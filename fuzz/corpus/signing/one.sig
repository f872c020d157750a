quenlor-signature 1
ecdsa-p256-sha256 b3d283416a8e6401 NrB6rGZ4TZlJWS4BbxFyhHqVbCHOxwLS3+AAHHoc+Zl+oJ+wolG9B2OOFzeLko1dVuOZ+8kLfI8TWAHBay7Y+Q==
