// Object runtime: retain counts, type registry and the calls every object answers.
