// The summary templates the service knows, and how the "Templates" dialog is opened.
import {
  FileText,
  GraduationCap,
  type LucideIcon,
  MicVocal,
  Presentation,
  Sparkles,
  Users,
} from 'lucide-react';
import { dialogManager, registerLazyDialog } from '@/foundation/dialogs';

export interface SummaryTemplate {
  id: 'general' | 'autopilot' | 'meeting' | 'interview' | 'lecture' | 'class';
  /** Catalogue key of the name; the sample text's key is this key + "-template". */
  nameKey: string;
  icon: LucideIcon;
}

export const SUMMARY_TEMPLATES: SummaryTemplate[] = [
  { id: 'general', nameKey: 'record.general', icon: FileText },
  { id: 'autopilot', nameKey: 'record.autopilot', icon: Sparkles },
  { id: 'meeting', nameKey: 'record.meeting-note', icon: Users },
  { id: 'interview', nameKey: 'record.interview-note', icon: MicVocal },
  { id: 'lecture', nameKey: 'record.lecture', icon: Presentation },
  { id: 'class', nameKey: 'record.class', icon: GraduationCap },
];

export const TEMPLATES_DIALOG = 'Templates';

registerLazyDialog(TEMPLATES_DIALOG, () => import('./TemplatesDialog'));

/** Opens the "Templates" dialog for the record with key `recordKey`. */
export function openTemplatesDialog(recordKey: string): void {
  dialogManager.open(TEMPLATES_DIALOG, { recordKey });
}
