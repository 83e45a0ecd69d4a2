// Filled in with the configuration.
