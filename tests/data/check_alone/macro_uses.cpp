// The macro comes from its neighbour's include.
int twiceTheLimit() { return 2 * FIXTURE_LIMIT; }
