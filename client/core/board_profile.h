/* SPDX-License-Identifier: MIT */
/*
 * A board profile: what a tuning tool needs to know about one board so that
 * nobody types a size twice — the size of each module's parameter block,
 * and the geometry and format of its raw and NV12 frames (with the WDR flag
 * of each sensor, which doubles a raw reply).
 *
 * The file is plain text, parsed by hand (no JSON library in the build), one
 * setting a line; '#' starts a comment, blank lines are ignored:
 *
 *   board board-sim                  a name to show
 *   module awb 1024                  a module's parameter bytes (client names,
 *                                    any case, '_' or '-': ae_info = ae-info)
 *   raw 1920 1080 10 RGGB            raw frame: width, height, bits per 16-bit
 *                                    sample, Bayer order (optional, RGGB)
 *   nv12 1920 1080                   NV12 frame: width, height
 *   wdr 0 1                          sensor 0 has WDR on (two raw frames)
 *   sensor 0 imx307                  a sensor's name (informative)
 *   iq 65536                         bytes of a sensor-setting file download
 *   iq-tag 204800                    ... and of one from the tag partition
 *   verify 2 5 3                     verify's default bounds: mean and largest
 *                                    CIEDE2000, largest grey chroma (0: none)
 *
 * and the field schema, one field a line (docs/profile-schema.md has the
 * whole story):
 *
 *   field MODULE NAME TYPE[DIMS] @OFFSET [OPTION...] [: MEANING]
 *   field awb gain u16[4] @4 names=r,gr,gb,b Q10 raw=0..8191 default=1 : white balance gains
 *
 * TYPE is u8, u16, s16, u32 or s32 (little-endian); DIMS are up to three
 * C-style dimensions, row-major, the last the fastest: none is a scalar,
 * [N] a list (a curve with the option "curve"), [R][C] a matrix, [C][H][W]
 * a grid of W columns by H rows for each of C channels. The options:
 * Qn (value = code / 2^n; plain integers without), range=MIN..MAX (in
 * real units) or raw=MIN..MAX (in codes; the type's whole range without
 * either), unit=WORD, names=a,b,.. (the elements of the first dimension),
 * stride=BYTES (from one element of the first dimension to the next;
 * packed without), default=V|V1,V2,..|identity|ramp (the untuned value),
 * curve, text (u8 rows that hold zero-ended text) and tables (the first
 * dimension counts tables, one per light, which a tuning file and a diff
 * show one by one). Fields may come in
 * any order; each must lie within its module's bytes and overlap no other.
 *
 * The default profile is the first that exists of: $TUNING_PROFILE,
 * $XDG_CONFIG_HOME/tuning-cli/profile (or ~/.config/tuning-cli/profile),
 * ../share/tuning-cli/profiles/default.profile beside the running program,
 * the installed share directory and, in a build tree, the source tree's
 * client/profiles/board-sim.profile.
 */
#ifndef CLIENT_CORE_BOARD_PROFILE_H
#define CLIENT_CORE_BOARD_PROFILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tc
{

struct FrameGeometry {
	unsigned width = 0;
	unsigned height = 0;
	unsigned bits = 0;	    /* raw only: significant bits of each 16-bit sample */
	std::string bayer = "RGGB"; /* raw only */
};

/* Bytes of one raw frame (16-bit samples) and of one NV12 frame. */
uint64_t rawFrameBytes(unsigned width, unsigned height);
uint64_t nv12FrameBytes(unsigned width, unsigned height);

/* The element types of a field; every value is little-endian. */
enum class FieldType {
	U8,
	U16,
	S16,
	U32,
	S32
};

/*
 * One named field of a module's parameter block. Its elements are numbered
 * in row-major order of dims (0 to count() - 1); element i lies at
 * elementOffset(i). A value is code / 2^q in the field's unit.
 */
struct Field {
	std::string module;  /* canonical module name */
	std::string name;    /* "gain", "sensor.name" */
	unsigned line = 0;   /* the profile's line that defines it */
	uint32_t offset = 0; /* byte of element 0 in the block */
	FieldType type = FieldType::U8;
	std::vector<uint32_t> dims;	/* none: scalar; [N]; [R][C]; [C][H][W] */
	uint32_t stride = 0;		/* bytes between elements of dims[0]; 0: packed */
	std::vector<std::string> names; /* of the elements of dims[0], or none */
	unsigned q = 0;			/* fraction bits */
	int64_t rawMin = 0, rawMax = 0; /* the codes that encode accepts */
	bool curve = false;		/* dims[0] points spread evenly over the input */
	bool text = false;		/* u8 rows of zero-ended text */
	bool tables = false; /* dims[0] counts tables (one per light), each shown alone */
	std::string unit;
	std::string meaning;
	std::string untunedText;      /* the default as written; "" if none */
	std::vector<int64_t> untuned; /* its codes, one per element (or none) */

	uint32_t count() const;		    /* elements */
	unsigned elementBytes() const;	    /* 1, 2 or 4 */
	uint32_t dimStride(size_t d) const; /* bytes between neighbours in dimension d */
	uint32_t elementOffset(uint32_t index) const;
	uint32_t end() const; /* one past the field's last byte */
	double value(int64_t code) const { return double(code) / double(int64_t(1) << q); }
	/* "gain.r[3][4]": the element's address as resolve() takes it. */
	std::string elementName(uint32_t index) const;
};

/*
 * Elements first .. first + count - 1 of a field: the whole field or a part
 * of it. It points into the profile, and holds while the profile does.
 */
struct FieldRef {
	const Field *field = nullptr;
	uint32_t first = 0;
	uint32_t count = 0;
};

/*
 * The bounds a verified chart passes: the mean and the largest CIEDE2000
 * over the 24 patches, the largest chroma of the six greys. 0: no bound.
 */
struct VerifyLimits {
	double maxMean = 0, max = 0, maxGreyChroma = 0;
};

struct BoardProfile {
	std::string name;
	std::string path;			 /* where it was loaded from ("" if parsed) */
	std::map<std::string, uint32_t> modules; /* canonical client name -> bytes */
	FrameGeometry raw;
	FrameGeometry nv12;
	std::map<unsigned, bool> wdr;		 /* sensor -> WDR on; absent: off */
	std::map<unsigned, std::string> sensors; /* sensor -> name */
	uint32_t iqBytes = 0;
	uint32_t iqTagBytes = 0;
	std::optional<VerifyLimits> verify; /* the verdict's defaults ("verify" line) */
	std::map<std::string, std::vector<Field>> schema; /* module -> its fields, as listed */

	/* By client module name, in any case; nullopt when the profile has none. */
	std::optional<uint32_t> moduleSize(const std::string &name) const;
	/* By dataMode of a get or of a set (ae-info answers both 24 and 26). */
	std::optional<uint32_t> moduleSizeByMode(uint32_t dataMode) const;
	bool wdrOn(unsigned sensor) const;
	/* The raw reply: one frame, two with WDR on; 0 without a raw geometry. */
	uint64_t rawReplyBytes(unsigned sensor) const;
	uint64_t nv12ReplyBytes() const;

	/* A module's fields in the profile's order; none for a module without a layout. */
	const std::vector<Field> &fields(const std::string &module) const;
	const Field *field(const std::string &module, const std::string &fieldName) const;
	/*
	 * An address within a module: a field's name, then the element name of
	 * its first dimension (".r") and indexes ("[3]"), C-style from the first
	 * dimension on: "gain", "gain.r", "gain.r[3][4]" = "gain[0][3][4]",
	 * "matrix[1][2]", "curve[10]". A partial address takes every element
	 * beneath it ("matrix[1]": row 1). nullopt with error saying why.
	 */
	std::optional<FieldRef> resolve(const std::string &module, const std::string &address,
					std::string &error) const;
	/*
	 * The element that holds the module's last byte, if a field covers it:
	 * a set carries the module's dataMode in that byte (the trailer), so the
	 * element cannot take every value there.
	 */
	std::optional<FieldRef> trailerElement(const std::string &module) const;
};

/*
 * The codec. decodeField gives each element's value (code / 2^q). encodeField
 * checks every value before it writes any: a value is rounded to the nearest
 * code (halves away from zero), which must lie in rawMin..rawMax; so a value
 * within half a step of the range passes, rounded onto its end. Both refuse
 * a block too short for the elements addressed.
 */
bool decodeField(const FieldRef &ref, const std::vector<uint8_t> &block,
		 std::vector<double> &values, std::string &error);
bool encodeField(const FieldRef &ref, const std::vector<double> &values,
		 std::vector<uint8_t> &block, std::string &error);
/* One value's code, or false with error (not a number, out of range). */
bool encodeValue(const Field &f, double value, int64_t &code, std::string &error);
/* The code of element index; the block must hold the field. */
int64_t readCode(const Field &f, const std::vector<uint8_t> &block, uint32_t index);
void writeCode(const Field &f, std::vector<uint8_t> &block, uint32_t index, int64_t code);
/* A value as the shortest decimal that is exactly code / 2^q ("1.25", "-0.5", "64"). */
std::string formatValue(const Field &f, double value);
/* Text fields: one row (the last dimension) up to its zero byte; written zero-filled. */
bool decodeText(const FieldRef &ref, const std::vector<uint8_t> &block, std::string &text,
		std::string &error);
bool encodeText(const FieldRef &ref, const std::string &text, std::vector<uint8_t> &block,
		std::string &error);

const char *fieldTypeName(FieldType type);
/* The schema as text for a terminal, and as the Markdown page docs/board-sim-layout.md. */
std::string schemaText(const BoardProfile &profile);
std::string schemaMarkdown(const BoardProfile &profile);

/* nullopt with error "FILE:LINE: what is wrong" (or why the file cannot be read). */
std::optional<BoardProfile> loadProfile(const std::string &path, std::string &error);
std::optional<BoardProfile> parseProfile(const std::string &text, const std::string &origin,
					 std::string &error);

/* Where a default profile is looked for, in order. */
std::vector<std::string> defaultProfilePaths();
/* The first of defaultProfilePaths() that exists, loaded; error says what was tried. */
std::optional<BoardProfile> loadDefaultProfile(std::string &error);

/* A module name as the profile and the client use it: lower case, '-' for '_'. */
std::string canonicalModuleName(const std::string &name);

} /* namespace tc */

#endif /* CLIENT_CORE_BOARD_PROFILE_H */
