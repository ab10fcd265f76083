// The side bar's recent records: the first eight held records grouped by day.

import dayjs from 'dayjs';
import { Download, FileText, Link2, MoreHorizontal, Trash2 } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useSearchParams } from 'react-router';
import { dialogManager } from '@/foundation/dialogs';
import { formatTitleIfDateTime, toMillis } from '@/foundation/record/format';
import { useRecordListStore } from '@/foundation/record/listStore';
import type { Record } from '@/foundation/record/types';
import { groupByDay } from './historyEntries';
import { shareRecord } from './share/actions';

export function recentLabel(r: Record): string {
  const title = r.title ? formatTitleIfDateTime(r.title) : '';
  return title || r.result || dayjs(toMillis(r.create_time)).format('YYYY-MM-DD HH:mm:ss');
}

function RecentEntry({ record, selected }: { record: Record; selected: boolean }) {
  const { t } = useTranslation();
  const [menuOpen, setMenuOpen] = useState(false);
  const items = [
    {
      id: 'share',
      icon: Link2,
      label: t('record.share_record'),
      run: () => void shareRecord(record.parent_id),
    },
    {
      id: 'copy',
      icon: FileText,
      label: t('record.copy-transcription'),
      run: () => dialogManager.open('CopyRecord', { record }),
    },
    {
      id: 'export',
      icon: Download,
      label: t('record.export'),
      run: () => dialogManager.open('Export', { record }),
    },
    {
      id: 'delete',
      icon: Trash2,
      label: t('common.delete'),
      run: () => dialogManager.open('DeleteRecord', { parentId: record.parent_id }),
      danger: true,
    },
  ];
  return (
    <li className="group relative">
      <Link
        to={`/history/detail?parent_id=${encodeURIComponent(record.parent_id)}`}
        data-testid="recent-record"
        className={`block truncate rounded-lg py-1.5 ps-3 pe-8 text-sm ${selected ? 'bg-slate-200/70 font-medium text-slate-900' : 'text-slate-600 hover:bg-slate-100'}`}
      >
        {recentLabel(record)}
      </Link>
      <DropdownMenu.Root open={menuOpen} onOpenChange={setMenuOpen}>
        <DropdownMenu.Trigger asChild>
          <button
            type="button"
            aria-label={t('a11y.more')}
            data-testid="recent-more"
            className={`absolute end-1 top-1/2 -translate-y-1/2 rounded p-1 text-slate-500 hover:bg-slate-200 ${menuOpen ? 'opacity-100' : 'opacity-0 focus-visible:opacity-100 group-hover:opacity-100'}`}
          >
            <MoreHorizontal className="size-4" />
          </button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content
            side="right"
            align="start"
            className="z-50 flex gap-1 rounded-lg border border-slate-200 bg-white p-1 shadow-lg"
            onClick={(e) => e.stopPropagation()}
          >
            {items.map(({ id, icon: Icon, label, run, danger }) => (
              <DropdownMenu.Item
                key={id}
                data-testid={`recent-${id}`}
                onSelect={run}
                aria-label={label}
                title={label}
                className={`flex size-8 cursor-pointer items-center justify-center rounded-md outline-none hover:bg-slate-100 data-[highlighted]:bg-slate-100 ${danger ? 'text-red-500' : 'text-slate-600'}`}
              >
                <Icon className="size-4" />
              </DropdownMenu.Item>
            ))}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </li>
  );
}

export function RecentRecords() {
  const records = useRecordListStore((s) => s.records);
  const [query] = useSearchParams();
  const current = query.get('parent_id');
  const groups = useMemo(() => {
    const first = records.slice(0, 8);
    return groupByDay(first, (r) => toMillis(r.create_time)).map((g) => ({
      ...g,
      items: g.items.slice().sort((a, b) => toMillis(b.create_time) - toMillis(a.create_time)),
    }));
  }, [records]);
  if (records.length === 0) return null;
  return (
    <div className="relative" data-testid="recent-records">
      <div className="overflow-y-auto pb-10" style={{ maxHeight: 'calc(100vh - 400px)' }}>
        {groups.map((g) => (
          <section key={g.label} className="mb-2">
            <h4 className="px-3 pb-1 text-xs font-medium text-slate-400">{g.label}</h4>
            <ul>
              {g.items.map((r) => (
                <RecentEntry key={r.parent_id} record={r} selected={r.parent_id === current} />
              ))}
            </ul>
          </section>
        ))}
      </div>
      <div className="pointer-events-none absolute inset-x-0 bottom-0 h-10 bg-gradient-to-t from-slate-50 to-transparent" />
    </div>
  );
}
