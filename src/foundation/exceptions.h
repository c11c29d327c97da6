#pragma once

#include <stdexcept>

namespace qarvo3 {

// Base of the engine's own exceptions; each carries only its message.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Base of the configuration errors.
class ConfigException : public Exception {
public:
    using Exception::Exception;
};

// A parameter name that is not in the table.
class NotFoundConfigException : public ConfigException {
public:
    using ConfigException::ConfigException;
};

// A text that does not convert to the parameter's type, or a get of the wrong type.
class BadCastConfigException : public ConfigException {
public:
    using ConfigException::ConfigException;
};

// A malformed item of the configuration text.
class InvalidParameterConfigException : public ConfigException {
public:
    using ConfigException::ConfigException;
};

}  // namespace qarvo3
