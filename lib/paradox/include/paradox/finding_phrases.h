// The vocabulary of findings: every phrase a finding's expected, found or explaining part can be,
// each with its one English template. Placeholders: {a} {b} {c} the numbers, {ax} {bx} them in
// hex, {name} the name, {type} the field type numbered by a, {kind} the finding kind numbered by a.
// The frame phrases (kPlace..., kLine...) put a finding's parts together into one line.
//
// PX_N_ marks a template for the message catalogue and does nothing else; a translation keeps
// the placeholders, in whatever order its language wants them.
#pragma once

#ifndef PX_N_
// Expands to its argument unchanged, so each template reaches X as the bare string literal:
// X(Bytes, PX_N_("{a} bytes")) hands X the name Bytes and "{a} bytes". The #ifndef guard keeps
// whatever PX_N_ the includer defined before this header, and that definition is used for every
// phrase in PX_FINDING_PHRASES. Because nothing here undefines it, the first definition seen in a
// translation unit stays for the rest of it. A replacement therefore has to be defined before the
// first include of this header to have any effect.
#define PX_N_(text) text
#endif

// X(name, English template)
#define PX_FINDING_PHRASES(X)                                                                          \
  /* ---- numbers and things counted ---- */                                                           \
  X(Number, PX_N_("{a}"))                                                                              \
  X(Hex, PX_N_("{ax}"))                                                                                \
  X(Range, PX_N_("{a} .. {b}"))                                                                        \
  X(Bytes, PX_N_("{a} bytes"))                                                                         \
  X(Blocks, PX_N_("{a} blocks"))                                                                       \
  X(Fields, PX_N_("{a} fields"))                                                                       \
  X(Block, PX_N_("block {a}"))                                                                         \
  X(Offset, PX_N_("offset {a}"))                                                                       \
  X(Type, PX_N_("type {a}"))                                                                           \
  X(AtLeast, PX_N_("at least {a}"))                                                                    \
  X(Nothing, PX_N_("none"))                                                                            \
  X(SystemMessage, PX_N_("{name}"))                                                                    \
  X(KindOfFinding, PX_N_("{kind}"))                                                                    \
  X(AndMore, PX_N_("and {a} more"))                                                                    \
  /* ---- the header ---- */                                                                           \
  X(ParadoxHeader, PX_N_("a Paradox header"))                                                          \
  X(OtherBytes, PX_N_("bytes of another kind"))                                                        \
  X(ZeroBytesOnly, PX_N_("nothing but zero bytes"))                                                    \
  X(HeaderBytesAtLeast, PX_N_("at least {a} bytes of header"))                                         \
  X(FileTypeForKind, PX_N_("a file type for this kind of file"))                                       \
  X(VersionFromDataHeader, PX_N_("read as {a}, the value the data header repeats"))                    \
  X(RangeKb, PX_N_("{a} .. {b} KB"))                                                                   \
  X(BlockSizeFromFileSize, PX_N_("read as {a} KB from the file size"))                                 \
  X(FieldTypeCode, PX_N_("a field type code"))                                                         \
  X(SizeForType, PX_N_("a size for the type {type}"))                                                  \
  X(ZeroInIndexTree, PX_N_("0 in an index tree"))                                                      \
  X(KeyFieldsOfKeyedTable, PX_N_("1 .. the number of leading fields that are no blobs"))               \
  X(KeyFieldsOfAnyTable, PX_N_("0 .. the number of fields"))                                           \
  X(ZeroInUnkeyedTable, PX_N_("0 in an unkeyed table"))                                                \
  X(SumOfFieldSizes, PX_N_("{a} (the sum of the field sizes)"))                                        \
  X(AtMostOneBlock, PX_N_("at most {a} (one block)"))                                                  \
  X(RoomForHeader, PX_N_("room for {a} bytes of header"))                                              \
  X(TerminatedName, PX_N_("a NUL-terminated name"))                                                    \
  X(NoTerminator, PX_N_("no terminator"))                                                              \
  X(TerminatedFieldName, PX_N_("a NUL-terminated field name"))                                         \
  X(NoneBeforeHeaderEnd, PX_N_("none before the end of the header"))                                   \
  X(HexTwice, PX_N_("{ax} twice"))                                                                     \
  X(HexPair, PX_N_("{ax} and {bx}"))                                                                   \
  X(FieldNumbersInHeader, PX_N_("field numbers inside the header"))                                    \
  X(SortNameInHeader, PX_N_("a sort-order name inside the header"))                                    \
  X(IndexNameInHeader, PX_N_("an index name inside the header"))                                       \
  X(DocumentedCodePage, PX_N_("a documented code page"))                                               \
  X(DocumentedSortOrder, PX_N_("a documented sort order"))                                             \
  X(KeysComparedAsBytes, PX_N_("alpha keys are compared as bytes and their order is not judged"))      \
  X(NamedKeysComparedAsBytes,                                                                          \
    PX_N_("sort order {name}: alpha keys are compared as bytes and their order is not judged"))        \
  X(HeaderSizeBounds, PX_N_("at least {a} and within the file ({b} bytes)"))                           \
  X(IndexesOutOfDate, PX_N_("indexes marked out of date"))                                             \
  X(AtMostFileBlocks, PX_N_("at most {a} (the file's blocks)"))                                        \
  X(FileBlocks, PX_N_("{a} (the file's blocks)"))                                                      \
  X(RootWithin, PX_N_("a root block within {a} .. {b}"))                                               \
  /* ---- blocks and the chain ---- */                                                                 \
  X(SizeOfHeaderAndBlocks, PX_N_("{a} bytes (the header and {b} blocks)"))                             \
  X(SizeInBlocks, PX_N_("{a} bytes ({b} blocks)"))                                                     \
  X(BlockWithin, PX_N_("a block within {a} .. {b}"))                                                   \
  X(NextBlockLink, PX_N_("the link to the next block"))                                                \
  X(BlockNotYetInChain, PX_N_("a block not yet in the chain"))                                         \
  X(HeaderAndRows, PX_N_("a block header and rows"))                                                   \
  X(LastOffsetValues, PX_N_("-{b} or a multiple of {b} below {a}"))                                    \
  X(RecordsInFile, PX_N_("{a} records in the file"))                                                   \
  X(UsedPartThere, PX_N_("{a} bytes (the used part is all there)"))                                    \
  X(WhereChainEnds, PX_N_("{a} (where the chain ends)"))                                               \
  X(NoChain, PX_N_("0 (no chain)"))                                                                    \
  X(BlockNotInChain, PX_N_("a block not in the data chain"))                                           \
  X(BlockOnFreeList, PX_N_("block {a} on the free list"))                                              \
  X(BlockNotYetOnFreeList, PX_N_("a block not yet on the free list"))                                  \
  X(BlockAgain, PX_N_("block {a} again"))                                                              \
  X(InChainOrFreeList, PX_N_("in the chain or on the free list"))                                      \
  X(EmptyBlock, PX_N_("an empty block"))                                                               \
  X(BlockHoldingRows, PX_N_("block {a} holding {b} rows"))                                             \
  X(RecordsInBlock, PX_N_("{a} records"))                                                              \
  X(RecordsInChain, PX_N_("{a} (records in the chain)"))                                               \
  X(BlocksInUse, PX_N_("{a} or {b} (blocks in use)"))                                                  \
  X(AtMostBlocks, PX_N_("at most {a} blocks"))                                                         \
  X(BlocksRoomLeft, PX_N_("{a} blocks: the table can grow by {b} more"))                               \
  /* ---- records and keys ---- */                                                                     \
  X(KeyAbovePrevious, PX_N_("a key above the previous record's"))                                      \
  X(SameKey, PX_N_("the same key"))                                                                    \
  X(LowerKey, PX_N_("a lower key"))                                                                    \
  X(KeyOfItsOwn, PX_N_("a key of its own"))                                                            \
  X(KeyOfEarlierRecord, PX_N_("the key of an earlier record"))                                         \
  X(RebuildPlacesRecord, PX_N_("the rebuild puts the record in its place"))                            \
  X(PlaceInKeyOrder, PX_N_("a place in key order"))                                                    \
  X(RecordOfLostBlock, PX_N_("a record of a lost block"))                                              \
  X(SortOrderCannotPlace, PX_N_("the table's sort order cannot tell where the record belongs"))        \
  X(ValueOfFieldType, PX_N_("a value of the field's type"))                                            \
  X(LogicalByteInvalid, PX_N_("a logical byte other than 0x80 or 0x81"))                               \
  X(TimeOutsideDay, PX_N_("a time outside one day"))                                                   \
  X(DateOutOfRange, PX_N_("a date more than 9999 years from the year 1"))                              \
  X(BcdDigitAboveNine, PX_N_("a BCD digit above 9"))                                                   \
  X(BcdSignDamaged, PX_N_("a damaged BCD sign or marker byte"))                                        \
  X(BytesAfterText, PX_N_("bytes after the end of the text"))                                          \
  X(NumberNotFinite, PX_N_("a number that is not finite"))                                             \
  X(BlobDescriptorDamaged, PX_N_("a damaged blob descriptor"))                                         \
  X(HeaderRecordCount, PX_N_("{a} records (the header's count)"))                                      \
  X(IndexRecordCount, PX_N_("{a} records (the primary index)"))                                        \
  X(IndexAndHeaderRecordCount, PX_N_("{a} records (the primary index and the header's count)"))        \
  X(LeftInBlock, PX_N_("{a} left in the block"))                                                       \
  X(RecordsGone, PX_N_("{a} records are gone"))                                                        \
  X(ReadableRowCount, PX_N_("a readable count of rows"))                                               \
  X(SlotsSetAside, PX_N_("{a} non-blank slots set aside"))                                             \
  X(RecordsOfItsOwn, PX_N_("records of its own"))                                                      \
  X(BytesOfBlock, PX_N_("the very bytes of block {a}"))                                                \
  X(CopyOfBlock, PX_N_("a copy of another block: its rows are that block's, kept once; what it held "  \
                       "is gone"))                                                                     \
  X(WholeRecord, PX_N_("the whole record"))                                                            \
  X(FileEndsInside, PX_N_("the file ends inside or before it"))                                        \
  X(InBlocksRows, PX_N_("{a} in the blocks' rows"))                                                    \
  X(SlotsAfterRows, PX_N_("{a} non-blank slots after the rows of their blocks are set aside"))         \
  X(InBlocks, PX_N_("{a} in the blocks"))                                                              \
  X(GoneWithBlock, PX_N_("{a} records are gone with block {b} (wiped, or without a row count)"))      \
  X(GoneWithBlocks,                                                                                    \
    PX_N_("{a} records are gone with {b} blocks, the first block {c} (wiped, or without a row count)")) \
  X(GoneWithFileEnd, PX_N_("{a} records are gone with the blocks cut from the end of the file"))        \
  X(GoneNearMisplacedBlock,                                                                            \
    PX_N_("{a} records are gone where block {b} is, whose back link does not fit the chain"))          \
  X(NoDataBlock, PX_N_("no block recognisable as a data block"))                                       \
  /* ---- indexes ---- */                                                                              \
  X(ZeroEntriesNoLevels, PX_N_("0 entries in an index of no levels"))                                  \
  X(AtMostLevels, PX_N_("at most {a} levels"))                                                         \
  X(TreeBlockWithin, PX_N_("a tree block within {a} .. {b}"))                                          \
  X(TreeBlockOnce, PX_N_("each tree block reached once"))                                              \
  X(ValidLastEntryOffset, PX_N_("a valid offset of the last entry"))                                   \
  X(FirstKeyOfChild, PX_N_("the first key of child block {a}"))                                        \
  X(OtherKeyInParent, PX_N_("another key in its parent entry"))                                        \
  X(ZeroThirdWord, PX_N_("0 in the third word of an entry"))                                           \
  X(ParentEntryCount, PX_N_("{a} (the parent entry's count)"))                                         \
  X(SumInBlock, PX_N_("{a} (the sum in block {b})"))                                                   \
  X(EntriesOnAllLevels, PX_N_("{a} (entries on all levels)"))                                          \
  X(KeyFieldsOfTable, PX_N_("{a} key fields of the table's types and sizes"))                          \
  X(OtherFields, PX_N_("{a} other fields"))                                                            \
  X(DataBlockInChainOrder, PX_N_("data block {a} (in chain order)"))                                   \
  X(RowsInDataBlock, PX_N_("{a} (rows in data block {b})"))                                            \
  X(FirstKeyOfDataBlock, PX_N_("the first key of data block {a}"))                                     \
  X(OtherKey, PX_N_("another key"))                                                                    \
  X(LeafEntriesForBlocks, PX_N_("{a} leaf entries (non-empty data blocks)"))                           \
  X(LeafEntriesElsewhere, PX_N_("{a} leaf entries point elsewhere"))                                   \
  X(KeysAscending, PX_N_("keys ascending"))                                                            \
  X(KeyNotAbove, PX_N_("a key not above the one before"))                                              \
  X(TableRecordCount, PX_N_("{a} (the table's record count)"))                                         \
  X(SumOfLeafCounts, PX_N_("{a} (the sum of the leaf counts)"))                                        \
  X(IndexBesideKeyedTable, PX_N_("a primary index beside the keyed table"))                            \
  X(ReadablePrimaryIndex, PX_N_("a readable primary index"))                                           \
  X(ReadableSecondaryIndex, PX_N_("a readable secondary index"))                                       \
  X(DataFileBesideTree, PX_N_("the index's data file beside its tree {name}"))                         \
  X(IndexFieldsBeforeRowReference, PX_N_("index fields before the row reference"))                     \
  X(FieldOfTable, PX_N_("a field of the table"))                                                       \
  X(FieldNumber, PX_N_("field number {a}"))                                                            \
  X(TypeOfSize, PX_N_("{type} of size {b}"))                                                           \
  X(TableKeyFields, PX_N_("the table's key fields"))                                                   \
  X(OtherKeyFields, PX_N_("other key fields"))                                                         \
  X(TableStamp, PX_N_("{a} (the table's stamp)"))                                                      \
  X(TreeFileBeside, PX_N_("a tree file beside {name}"))                                                \
  X(ReadableTreeFile, PX_N_("a readable tree file"))                                                   \
  X(TableRows, PX_N_("{a} rows (the table's)"))                                                        \
  X(IndexValueBytes, PX_N_("{a} bytes of index values and key"))                                      \
  X(TableRowsOneToOne, PX_N_("the table's rows, one to one"))                                          \
  X(RowsThatDiffer, PX_N_("rows that differ"))                                                         \
  X(RowsAscending, PX_N_("rows in ascending key order"))                                               \
  X(RowBelowPrevious, PX_N_("a row below the one before"))                                             \
  /* ---- memo and blob file ---- */                                                                   \
  X(HeaderBlockOfBytes, PX_N_("a header block of {a} bytes"))                                          \
  X(MemoHeaderType, PX_N_("type 0, 1 unit"))                                                           \
  X(TypeAndUnits, PX_N_("type {a}, {b} units"))                                                        \
  X(MultipleOfBytes, PX_N_("a multiple of {a} bytes"))                                                 \
  X(MemoBlockThatFits, PX_N_("a block of type 2, 3 or 4 that fits the file"))                          \
  X(MemoFileHolding, PX_N_("a memo file holding {a} bytes"))                                           \
  X(OffsetInMemoFile, PX_N_("a block offset within the memo file ({a} bytes)"))                        \
  X(BlockOfTypeAt, PX_N_("a block of type {a} at {b}"))                                                \
  X(RecordsLength, PX_N_("{a} (the record's)"))                                                        \
  X(ValueInsideBlock, PX_N_("the value inside its block and the file"))                                \
  X(UnitsForBytes, PX_N_("{a} units for {b} bytes"))                                                   \
  X(UsedSlot, PX_N_("a used slot {a}"))                                                                \
  X(UnusedSlot, PX_N_("an unused slot"))                                                               \
  X(DeletedSlot, PX_N_("a deleted slot"))                                                              \
  X(DamagedSlot, PX_N_("a damaged slot"))                                                              \
  X(DataInsideBlock, PX_N_("data inside the block"))                                                   \
  X(ChunkAndBytes, PX_N_("chunk {a} + {b} bytes"))                                                     \
  X(ValueInsideFile, PX_N_("the value inside the file ({a} bytes)"))                                   \
  X(SlotRange, PX_N_("slot 0 .. 63 or 255"))                                                           \
  X(FirstBytesOfValue, PX_N_("the first {a} bytes of the value"))                                      \
  X(OtherBytesFound, PX_N_("other bytes"))                                                             \
  X(ValueOfItsOwn, PX_N_("a value of its own"))                                                        \
  X(ValueOfEarlierRecord, PX_N_("the value of an earlier record"))                                     \
  /* ---- the validity file ---- */                                                                    \
  X(ReadableValidityFile, PX_N_("a readable validity file"))                                           \
  X(ValidityNotCarriedOver, PX_N_("validity checks and referential integrity cannot be carried over"))  \
  X(ShorterThanHeader, PX_N_("the file is shorter than its header ({a} bytes)"))                       \
  X(AreaOffsetsDoNotFit, PX_N_("its area offsets ({a}, {b}) do not fit its {c} bytes"))                \
  X(ValidityEntryPastArea, PX_N_("validity entry {a} runs past its area"))                             \
  X(ValidityEntryField, PX_N_("validity entry {a} names field {b} of {c}"))                            \
  X(PicturePastArea, PX_N_("the picture of validity entry {a} runs past its area"))                    \
  X(RefIntAreaCut, PX_N_("the referential-integrity area is cut short"))                               \
  X(RefIntEntryPastArea, PX_N_("referential-integrity entry {a} runs past its area"))                  \
  X(RefIntEntryFields, PX_N_("referential-integrity entry {a} links {b} fields"))                      \
  /* ---- who else uses the table ---- */                                                              \
  X(InUseBy, PX_N_("in use by {name}"))                                                                \
  X(LeftBehind, PX_N_("left behind, held by nobody: {name}"))                                          \
  /* ---- structure recovery ---- */                                                                   \
  X(FieldDefinitionsOf, PX_N_("the field definitions of {name}"))                                      \
  X(OwnHeaderUnreadable, PX_N_("its own header could not be read"))                                    \
  X(OwnFieldListDamaged, PX_N_("its own field list is damaged"))                                       \
  X(FieldsNamedByNumber, PX_N_("{a} fields no file names are named by their place: {name}"))           \
  X(TemplateCanGiveStructure, PX_N_("a table of the same structure can give it: {name}"))              \
  X(HeaderGivesNoSizes, PX_N_("its header no longer gives the record, header and block sizes"))        \
  X(NoPrimaryIndexHeader, PX_N_("no readable primary index gives the key fields"))                     \
  X(FamilyFilesDisagree, PX_N_("{name} describe field {a} differently"))                               \
  X(FieldDescribedByNone, PX_N_("field {a} is described by no other file of the table"))               \
  X(BytesDescribedByNone,                                                                              \
    PX_N_("{a} of the record's {b} bytes are described by no other file of the table"))                \
  X(FamilyFieldsExceedRecord,                                                                          \
    PX_N_("the fields the other files describe take {a} bytes, the record {b}"))                       \
  X(FieldListTooLargeForHeader,                                                                        \
    PX_N_("the field list needs a header of {a} bytes, the table's has {b}"))                          \
  X(FamilyStructureDoesNotFit,                                                                         \
    PX_N_("the fields {name} describe do not fit the table's blocks and rows"))                        \
  /* ---- field types, for {type} ---- */                                                              \
  X(TypeAlpha, PX_N_("alpha"))                                                                         \
  X(TypeDate, PX_N_("date"))                                                                           \
  X(TypeShort, PX_N_("short"))                                                                         \
  X(TypeLong, PX_N_("long"))                                                                           \
  X(TypeCurrency, PX_N_("currency"))                                                                   \
  X(TypeNumber, PX_N_("number"))                                                                       \
  X(TypeLogical, PX_N_("logical"))                                                                     \
  X(TypeMemo, PX_N_("memo"))                                                                           \
  X(TypeBlob, PX_N_("binary blob"))                                                                    \
  X(TypeFormattedMemo, PX_N_("formatted memo"))                                                        \
  X(TypeOle, PX_N_("OLE"))                                                                             \
  X(TypeGraphic, PX_N_("graphic"))                                                                     \
  X(TypeTime, PX_N_("time"))                                                                           \
  X(TypeTimestamp, PX_N_("timestamp"))                                                                 \
  X(TypeAutoInc, PX_N_("autoincrement"))                                                               \
  X(TypeBcd, PX_N_("BCD"))                                                                             \
  X(TypeBytes, PX_N_("bytes"))                                                                         \
  X(TypeUnknown, PX_N_("unknown type {a}"))                                                            \
  /* ---- frames: one line of a finding ---- */                                                        \
  X(PlaceBlock, PX_N_("block {a}"))                                                                    \
  X(PlaceOffset, PX_N_("offset {a}"))                                                                  \
  X(PlaceRecord, PX_N_("record {a}"))                                                                  \
  X(PlaceField, PX_N_("field {a}"))                                                                    \
  X(PlaceNamedField, PX_N_("field {a} ({name})"))                                                      \
  X(PlaceSeparator, PX_N_(": "))                                                                       \
  X(LineWithPlace, PX_N_("{place}: {kind}"))                                                           \
  X(LineWithoutPlace, PX_N_("{kind}"))                                                                 \
  X(LineOfFile, PX_N_("{name}: {line}"))                                                               \
  X(LineExpected, PX_N_(", expected {value}"))                                                         \
  X(LineFound, PX_N_(", found {value}"))                                                               \
  X(LineDetail, PX_N_(" ({value})"))
