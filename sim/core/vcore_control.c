/* SPDX-License-Identifier: MIT */
/*
 * The control file's command table and line parser (see vcore_control.h).
 */
#include "vcore_control.h"

static const struct {
	const char *word;
	enum vcore_control_command command;
	uint32_t args; /* how many numbers follow the word */
} commands[] = {
	{ "snapraw", VCORE_CONTROL_SNAPRAW, 1 },
};

static int blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

/* The next word of line from *at: its start and length (0 at the end). */
static size_t next_word(const char *line, size_t len, size_t *at, const char **word)
{
	size_t start;

	while (*at < len && blank(line[*at]))
		(*at)++;
	start = *at;
	while (*at < len && !blank(line[*at]))
		(*at)++;
	*word = line + start;
	return *at - start;
}

/* A decimal number (wrapping past 32 bits, as a C conversion does). */
static int number(const char *word, size_t n, uint32_t *value)
{
	size_t i;

	*value = 0;
	for (i = 0; i < n; i++) {
		if (word[i] < '0' || word[i] > '9')
			return 0;
		*value = *value * 10 + (uint32_t)(word[i] - '0');
	}
	return n > 0;
}

void vcore_control_parse(const char *line, size_t len, struct vcore_control *out)
{
	const char *word;
	size_t at = 0, n = next_word(line, len, &at, &word), i;
	uint32_t k;

	memset(out, 0, sizeof(*out));
	for (i = 0; i < sizeof(commands) / sizeof(commands[0]); i++) {
		if (strlen(commands[i].word) != n || memcmp(commands[i].word, word, n) != 0)
			continue;
		for (k = 0; k < commands[i].args; k++) {
			size_t m = next_word(line, len, &at, &word);

			if (!number(word, m, &out->args[k]))
				return;
		}
		out->command = commands[i].command;
		return;
	}
}
